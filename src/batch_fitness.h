// Scores several candidate crosses in one pass over the points, with the
// same bits as crossFitnessOf gives for each of them alone.
//
// Each candidate keeps its own running sum, so the sums still run in file
// order, but the candidates' additions overlap instead of waiting on each
// other. A coarse grid over the region the centres can reach lets a pass
// skip points that are beyond crossRadius of every candidate: they are
// outliers, and an outlier adds nothing to the sum (the sum is never -0, so
// adding +0.0 would change no bit), it only counts.
#ifndef MORVANTA_BATCH_FITNESS_H_
#define MORVANTA_BATCH_FITNESS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cross_model.h"

// The most candidates one pass scores.
constexpr int batchWidth = 16;

// The grid cell of every point, over the centres' box widened by the radius.
struct FitnessIndex {
  double originX = 0.0;
  double originY = 0.0;
  double cellSize = 1.0;
  int columns = 0;
  int rows = 0;
  // One entry per point, in file order; columns * rows marks a point
  // outside the grid.
  std::vector<std::uint16_t> cellOf;
};

// Builds the index of `points` for centres within lower[0..1]..upper[0..1].
// Candidates outside that box are still scored exactly, only more slowly.
// Throws std::length_error past 2^32 - 1 points.
FitnessIndex buildFitnessIndex(const PointSet& points, const ParamVector& lower,
                               const ParamVector& upper);

// The largest double whose square root is not above crossRadius: for the
// squared centre distance q, sqrt(q) > crossRadius exactly when q > this.
double radiusSquaredLimit();

// The instruction sets a batch can be scored with; every one gives the same
// bits. automatic takes the widest the CPU has.
enum class FitnessPath { automatic, generic, avx2, avx512 };

void setFitnessPath(FitnessPath path);
bool cpuHasAvx2();
bool cpuHasAvx512();
bool pathAvailable(FitnessPath path);

// The points one batch looks at; kept between batches only so that its
// buffers are not made anew each time.
struct PointSelection {
  std::vector<std::uint32_t> picked;  // indices of the points, in file order
  std::vector<std::uint8_t> active;   // per cell: may hold a point within reach
};

// Scores candidates[0..count-1] (count <= batchWidth) against `points`,
// writing crossFitnessOf(points, candidates[j]) to scores[j], bit for bit.
// `selection` is scratch space, shared by the batches of one search.
void batchFitness(const PointSet& points, const FitnessIndex& index, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores);

#endif  // MORVANTA_BATCH_FITNESS_H_
