// What the entry points of version 1.0 of the library call: they take the
// options of that version, whose header this file cannot share a
// translation unit with.
#ifndef MORVANTA_API_COMPAT_1_0_H_
#define MORVANTA_API_COMPAT_1_0_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace morvanta_pso {

struct Point;
struct Cross;

namespace internal {

Cross findCrossAsIn1_0(const Point* points, std::size_t count, std::int64_t seed, int threads,
                       std::ostream* progress, const std::atomic<bool>* stop);
double crossFitnessAsIn1_0(const Point* points, std::size_t count, const Cross& cross);

}  // namespace internal

}  // namespace morvanta_pso

#endif  // MORVANTA_API_COMPAT_1_0_H_
