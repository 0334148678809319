// A batch whose points are shared by threads: each takes pieces of the file
// as it comes free, scores a piece from a guess at the sums before it
// (piece_chains.h), plans it once the frontier gives the estimate
// (frontier.h, piece_plan.h), and then the threads join every lane's runs in
// file order. So every lane's sum is still the one sum in file order,
// whatever the number of threads and their timing.
#ifndef MORVANTA_SHARED_BATCH_H_
#define MORVANTA_SHARED_BATCH_H_

#include <atomic>
#include <cstddef>
#include <vector>

#include "model/cross_model.h"
#include "score/batch_lanes.h"
#include "score/frontier.h"
#include "score/piece_chains.h"
#include "score/piece_plan.h"
#include "score/point_grid.h"
#include "score/scorer_tuning.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

// A thread's own room: the pieces it holds, scored and waiting for their
// estimates, at most worksPerThread of them.
struct ThreadSpace {
  static constexpr int worksPerThread = 4;
  // A part's terms; whole cache lines, so that no vector of them is split.
  alignas(64) double terms[partPoints * batchWidth];
  ScoredPiece work[worksPerThread];
  // The lanes of a piece guessed wrong, scored again side by side.
  ScoredPiece again;
  Totals counts;
};

// What the batches of one search keep between them: room that grows to the
// largest batch, and the sums of the last one.
struct SharedScratch {
  Frontier frontier;
  std::vector<PiecePlan> plans;
  std::vector<ThreadSpace> spaces;
  // The grid's cells near a candidate of the batch.
  std::vector<std::uint8_t> active;
  std::atomic<std::size_t> nextPiece{0};
  // Each lane's sum a piece in the last batch: the guess for the pieces
  // before which nothing is known yet.
  double lastMean[batchWidth] = {};
};

// Points of the file a piece covers for that many points and threads.
std::size_t piecePointsFor(std::size_t points, int threads);

// One batch of candidates, its lanes [0, endLane) (count of them in use),
// cut into `pieces` pieces of piecePoints points, shared by the threads
// of `pool`.
struct SharedBatch {
  PointSpan points;
  const PointGrid& grid;
  SharedScratch& scratch;
  const Lanes& lanes;
  double radiusLimit;
  int count;
  int endLane;
  std::size_t piecePoints;
  std::size_t pieces;
  const ScorerTuning& tuning;

  // Sets the scratch up for the batch, then scores and plans every piece
  // on the threads of the pool, then joins them into totals.sums; the
  // inliers go to the spaces' counts.
  void run(ThreadPool& pool, Totals& totals);

  // Thread t's share of the scoring: it scores piece after piece and plans
  // those it holds, oldest first, as soon as the pieces before them have
  // published.
  void scoreAndPlan(int t);
  // Scores piece c into `work`, from its guess, and publishes its own sums
  // at once, so that the pieces after it need not wait for its estimate.
  void scoreNext(std::size_t c, ThreadSpace& space, ScoredPiece& work);
  // Plans a scored piece from its estimate, the one of the piece before,
  // once the frontier has passed it. Without `wait`, gives up at once,
  // returning false, where it has not.
  bool planScored(ThreadSpace& space, ScoredPiece& work, bool wait);
  // Scores the lanes of `work` that were guessed wrong again from
  // estimate[lane], and puts their stretches and kept terms in its place.
  void scoreAgain(ThreadSpace& space, ScoredPiece& work, const double* estimate);
  // Thread t's share of the joining: its lanes' runs, piece by piece in
  // file order, into totals.sums.
  void join(int t, int threads, Totals& totals);
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SHARED_BATCH_H_
