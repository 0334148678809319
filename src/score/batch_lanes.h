// The lanes of a batch: the candidate crosses that one pass over the points
// scores side by side, and what the pass adds up for each of them.
#ifndef MORVANTA_BATCH_LANES_H_
#define MORVANTA_BATCH_LANES_H_

namespace morvanta_pso::internal {

// The most candidates one pass scores.
constexpr int batchWidth = 32;

// Threads that split a batch's lanes take them in blocks of this many, a
// whole number of vectors on every instruction set.
constexpr int laneBlock = 8;

// One candidate per lane: its centre and the cosine and sine of its angle.
struct alignas(64) Lanes {
  double x0[batchWidth];
  double y0[batchWidth];
  double cosT[batchWidth];
  double sinT[batchWidth];
  // The score's inlier distance, the same for every lane.
  double inlierDistance;
};

// Each lane's sum of inlier distances and count of inliers among the points
// a pass looked at.
struct alignas(64) Totals {
  double sums[batchWidth];
  long long inliers[batchWidth];
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_BATCH_LANES_H_
