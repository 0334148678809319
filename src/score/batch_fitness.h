// Scores several candidate crosses in one pass over the points, with the
// same bits as crossFitness gives for each of them alone.
//
// Each candidate keeps its own running sum, so the sums still run in file
// order, but the candidates' additions overlap instead of waiting on each
// other. The grid of the points lets a pass skip points that are beyond
// crossRadius of every candidate: they are outliers, and an outlier adds
// nothing to the sum (the sum is never -0, so adding +0.0 would change no
// bit), it only counts.
#ifndef MORVANTA_BATCH_FITNESS_H_
#define MORVANTA_BATCH_FITNESS_H_

#include <memory>

#include "model/cross_model.h"
#include "score/batch_lanes.h"
#include "score/point_grid.h"
#include "score/scorer_tuning.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

struct SharedScratch;


// Scores candidates[0..count-1] (count <= batchWidth) against `points`,
// writing crossFitness(points, candidates[j]) to scores[j], bit for bit.
// `grid` is the grid of `points`; `selection` is scratch space, shared by
// the batches of one search.
void batchFitness(PointSpan points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores);

// The same with the threads of `pool`. With no more threads than blocks of
// lanes, each thread runs the single pass over its own blocks. With more,
// the threads share the points, each lane's running sum cut where they can
// add up their parts without waiting for the sum before them, and still
// with the loop's bits. Below two million points the file is cut into
// chunks, four a thread, that they score at once: a sample of each chunk
// guesses the sums before the next, and a thread adds a chunk's terms to
// each lane from the bottoms of the two binades the guess puts the sum in,
// checking the chains every leg of the chunk (chunk_chains.h). Once every
// chunk is scored, their own sums estimate the sums before each within a
// few units, and the lanes whose guesses missed are scored again from
// there; each lane's sum is carried over the chunks in file order, a few
// operations a chunk (chunk_join.h). Past that, the file is cut into
// pieces, which the threads take as they come free, each scored from a
// guess made from the pieces done and planned as the frontier of the
// pieces done passes it (piece_chains.h, frontier.h). Either way every
// lane's sum is the one sum in file order, whatever the number of threads
// and their timing (shared_batch.h).
//
// `scratch` is the room the batches of one search share, and the sums of
// the last batch, which make the first guesses of the next.
class ParallelScratch {
 public:
  ParallelScratch();
  ~ParallelScratch();
  ParallelScratch(const ParallelScratch&) = delete;
  ParallelScratch& operator=(const ParallelScratch&) = delete;

  SharedScratch& state() { return *state_; }

  // Returns once no thread is still at its part of a batch scored with
  // this scratch. A batch returns once its work is done, and a thread that
  // lost its CPU meanwhile may yet be finding that out, reading the points
  // and the grid: whoever frees them first settles the scratch (its
  // destructor does).
  void settle();

 private:
  std::unique_ptr<SharedScratch> state_;
};

// `points` and `grid` must stay as they are until the scratch is settled.
// `threads` of the pool's take part (0: all of them); the batches of one
// scratch may each take a different count.
void batchFitnessParallel(PointSpan points, const PointGrid& grid, ParallelScratch& scratch,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores, int threads = 0, const ScorerTuning& tuning = {});

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_BATCH_FITNESS_H_
