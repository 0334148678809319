// Scores several candidate crosses in one pass over the points, with the
// same bits as crossFitnessOf gives for each of them alone.
//
// Each candidate keeps its own running sum, so the sums still run in file
// order, but the candidates' additions overlap instead of waiting on each
// other. The grid of the points lets a pass skip points that are beyond
// crossRadius of every candidate: they are outliers, and an outlier adds
// nothing to the sum (the sum is never -0, so adding +0.0 would change no
// bit), it only counts.
#ifndef MORVANTA_BATCH_FITNESS_H_
#define MORVANTA_BATCH_FITNESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch_lanes.h"
#include "cross_model.h"
#include "fitness_path.h"
#include "point_grid.h"
#include "thread_pool.h"

// The largest double whose square root is not above crossRadius: for the
// squared centre distance q, sqrt(q) > crossRadius exactly when q > this.
double radiusSquaredLimit();

// Scores candidates[0..count-1] (count <= batchWidth) against `points`,
// writing crossFitnessOf(points, candidates[j]) to scores[j], bit for bit.
// `grid` is the grid of `points`; `selection` is scratch space, shared by
// the batches of one search.
void batchFitness(const PointSet& points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores);

// The same with the threads of `pool`. Each thread picks the points of its
// share of the file, then the picked points, in file order, are cut into
// chunks that the threads take in turn: a thread works out the terms of its
// chunk (each lane's inlier distance or +0.0, as the single pass would add
// them) while others do theirs, and adds them to the running sums only when
// the chunk before it is added. So every lane's sum is still the one sum in
// file order, whatever the number of threads and their timing.
struct ParallelScratch {
  // Points a chunk holds: its terms (batchWidth doubles a point) stay in
  // the cache of the core that works them out.
  std::size_t chunkPoints = 8192;
  std::vector<std::uint8_t> active;
  std::vector<std::vector<std::uint32_t>> picked;  // a list a thread
  std::vector<std::vector<double>> terms;          // a chunk's terms, a buffer a thread
  struct Chunk {
    const std::uint32_t* begin;
    std::size_t count;
  };
  std::vector<Chunk> chunks;
};

void batchFitnessParallel(const PointSet& points, const PointGrid& grid, ParallelScratch& scratch,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores);

#endif  // MORVANTA_BATCH_FITNESS_H_
