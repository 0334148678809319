// The passes that score a batch: one per instruction set, listed in one
// registry (simd/registry.h), and the one the search takes: the widest the
// CPU has, unless a test or a benchmark picks another. Every pass gives the
// same bits.
#ifndef MORVANTA_PASSES_H_
#define MORVANTA_PASSES_H_

#include <cstddef>
#include <cstdint>

#include "model/cross_model.h"
#include "score/batch_lanes.h"
#include "simd/registry.h"

namespace morvanta_pso::internal {

// What one pass scores: points[picked[0..count-1]], in that order, against
// the lanes [firstLane, endLane) (multiples of laneBlock) of `lanes`. A
// point is an inlier of a lane where its squared distance from the centre
// is at most radiusLimit (radiusSquaredLimit(radius)) and it lies within
// lanes->inlierDistance of a line.
struct PassInput {
  const Point* points;
  const std::uint32_t* picked;
  std::size_t count;
  const Lanes* lanes;
  double radiusLimit;
  int firstLane;
  int endLane;
};

// The entry points of one pass. Each counts every lane's inliers into
// totals.inliers, and adds each point's term to a lane (an inlier's nearer
// distance; an outlier's +0.0, which changes no sum, as a sum is never -0):
//  - addToSums: to totals.sums[lane], the running sum of the plain loop;
//  - addToChains: to two sums of the lane's own, even[lane] and odd[lane],
//    for threads that each take a piece of the points (ordered_sum.h);
//  - addToChainsKeepingTerms: the same, also storing the terms at
//    terms[k * (endLane - firstLane) + lane - firstLane];
//  - addToFourChains: to four sums of the lane's own, even[lane], odd[lane],
//    nextEven[lane] and nextOdd[lane], for threads that each take one long
//    chunk of the points (chunk_chains.h).
struct PassKernels {
  void (*addToSums)(const PassInput& in, Totals& totals);
  void (*addToChains)(const PassInput& in, Totals& totals, double* even, double* odd);
  void (*addToChainsKeepingTerms)(const PassInput& in, Totals& totals, double* even,
                                  double* odd, double* terms);
  void (*addToFourChains)(const PassInput& in, Totals& totals, double* even, double* odd,
                          double* nextEven, double* nextOdd);
};

// One pass: its instruction set (name, available()) and its entry points.
struct Pass : simd::Variant {
  const PassKernels* kernels;
};

// Every pass this build has, widest first; the portable one, which every CPU
// can run, last.
simd::Registry<Pass> passes();

// The pass of that name, or null where this build has none.
inline const Pass* findPass(const char* name) { return passes().find(name); }

// The pass batches are scored with: the widest no wider than the chosen
// target (simd/targets.h) that this CPU has.
inline const Pass& activePass() { return passes().chosen(); }

// For tests and benchmarks: picks the pass's instruction set for every
// module at once (simd::setChosenTargetForTest); null goes back to the
// widest.
void setActivePass(const Pass* pass);

// The active pass's entry points, as the scorer calls them.
inline void addToSums(const PassInput& in, Totals& totals) {
  activePass().kernels->addToSums(in, totals);
}
inline void addToChains(const PassInput& in, Totals& totals, double* even, double* odd) {
  activePass().kernels->addToChains(in, totals, even, odd);
}
inline void addToChainsKeepingTerms(const PassInput& in, Totals& totals, double* even,
                                    double* odd, double* terms) {
  activePass().kernels->addToChainsKeepingTerms(in, totals, even, odd, terms);
}
inline void addToFourChains(const PassInput& in, Totals& totals, double* even, double* odd,
                            double* nextEven, double* nextOdd) {
  activePass().kernels->addToFourChains(in, totals, even, odd, nextEven, nextOdd);
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PASSES_H_
