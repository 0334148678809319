// Which pass scores a batch: the widest one the CPU has, or one forced by a
// test or a benchmark. Every pass gives the same bits.
#ifndef MORVANTA_FITNESS_PATH_H_
#define MORVANTA_FITNESS_PATH_H_

#include <cstddef>
#include <cstdint>

#include "score/batch_lanes.h"
#include "model/cross_model.h"

namespace morvanta_pso::internal {

// automatic takes the widest pass the CPU has: on x86-64 one of the three
// x86 passes, elsewhere the portable one, which every CPU can run.
enum class FitnessPath { automatic, sse2, avx2, avx512, portable };

// Forces one pass (for tests and benchmarks); automatic undoes it.
void setFitnessPath(FitnessPath path);
// Whether this build and this CPU can run `path`.
bool pathAvailable(FitnessPath path);

// Scores points[picked[0..count-1]], in that order, against the lanes
// [firstLane, endLane) (multiples of laneBlock), adding to `totals`, with
// the chosen pass. With `even` and `odd`, the terms of each point and lane
// (an inlier's nearer distance, an outlier's +0.0) are added, in order, to
// those two sums of each lane, even[lane] and odd[lane], instead of to
// totals.sums; with `terms` as well, they are also stored, at
// terms[k * (endLane - firstLane) + lane - firstLane].
void scoreLanes(const Point* points, const std::uint32_t* picked, std::size_t count,
                const Lanes& lanes, double radiusLimit, int firstLane, int endLane,
                double* terms, Totals& totals, double* even = nullptr, double* odd = nullptr);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FITNESS_PATH_H_
