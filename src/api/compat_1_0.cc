// The entry points that programs built against version 1.0 of the library
// call: their options had three fields, and crossFitness took none. They
// run the search and the score of today with the defaults.
//
// This file declares the types of that version itself: its SearchOptions
// is another type than the one the header declares now, under the name
// programs built then call.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "api/compat_1_0.h"

namespace morvanta_pso {

struct Point {
  double x;
  double y;
};

struct Cross {
  double x;
  double y;
  double angle;
  double fitness;
};

struct SearchOptions {
  int threads = 0;
  std::ostream* progress = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

__attribute__((visibility("default"))) Cross findCross(const Point* points, std::size_t count,
                                                       std::int64_t seed,
                                                       const SearchOptions& options) {
  return internal::findCrossAsIn1_0(points, count, seed, options.threads, options.progress,
                                    options.stop);
}

__attribute__((visibility("default"))) double crossFitness(const Point* points,
                                                           std::size_t count,
                                                           const Cross& cross) {
  return internal::crossFitnessAsIn1_0(points, count, cross);
}

}  // namespace morvanta_pso
