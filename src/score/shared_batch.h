// A batch shared by threads. With no more threads than blocks of lanes,
// each block goes in one pass over the points near its candidates, a block
// a thread at a time. With more, the threads share the points: each takes
// pieces of the file as it comes free, scores a piece from a guess at the
// sums before it (piece_chains.h), plans it once the frontier gives the
// estimate (frontier.h, piece_plan.h), and then the threads join every
// lane's runs in file order, a group of lanes each. So every lane's sum is
// still the one sum in file order, whatever the number of threads and their
// timing.
//
// Every step is claimed by one thread, and a step that thread has not
// finished in time is taken over by another, whichever finishes first
// counting: a piece, its plan, a group of lanes and a block each give the
// same numbers whoever works them out. So a thread that loses its CPU
// holds up only what it holds, and only until another takes it over.
#ifndef MORVANTA_SHARED_BATCH_H_
#define MORVANTA_SHARED_BATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "model/cross_model.h"
#include "score/batch_lanes.h"
#include "score/frontier.h"
#include "score/piece_board.h"
#include "score/piece_chains.h"
#include "score/point_grid.h"
#include "score/scorer_tuning.h"
#include "threads/claimed_items.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

// A share's own room, whichever thread runs it.
struct ThreadSpace {
  // Scored pieces a thread holds while it waits for their estimates.
  static constexpr int worksHeld = 4;
  // A part's terms; whole cache lines, so that no vector of them is split.
  alignas(64) double terms[partPoints * batchWidth];
  // The pieces held, and room for one taken over.
  ScoredPiece work[worksHeld + 1];
  bool held[worksHeld + 1] = {};
  int heldCount = 0;
  // The lanes of a piece guessed wrong, scored again side by side.
  ScoredPiece again;
  // The points of a run worked out again.
  std::vector<std::uint32_t> picked;
  // The points near the candidates in each stretch of the file this share
  // picked, while the threads score whole blocks of lanes.
  std::deque<std::vector<std::uint32_t>> stretches;  // stays where it is as it grows
  std::size_t stretchesPicked = 0;
  Totals counts;
  // What a piece has taken this share of late, in nanoseconds.
  std::int64_t pieceNs = 0;
};

// What the batches of one search keep between them: room that grows to the
// largest batch, and the sums of the last one.
struct SharedScratch {
  Frontier frontier;
  PieceBoard board;
  // The groups of lanes to join, or the blocks of lanes.
  ClaimedItems groups;
  // The stretches of the file to pick the points of, while the threads
  // score whole blocks of lanes, and the points picked in each.
  ClaimedItems stretches;
  std::unique_ptr<std::atomic<const std::vector<std::uint32_t>*>[]> picked;
  std::size_t pickedRoom = 0;
  std::vector<ThreadSpace> spaces;
  // The grid's cells near a candidate of the batch.
  std::vector<std::uint8_t> active;
  // Each lane's sum a piece in the last batch: the guess for the pieces
  // before which nothing is known yet.
  double lastMean[batchWidth] = {};
};

// Points of the file a piece covers for that many points and threads.
std::size_t piecePointsFor(std::size_t points, int threads);

// Scores blocks [0, blocks) of `lanes` (count in use) with `shares` shares
// of the pool, into totals.
void scoreLaneBlocks(PointSpan points, const PointGrid& grid, SharedScratch& scratch,
                     ThreadPool& pool, int shares, const Lanes& lanes, double radiusLimit,
                     int count, Totals& totals, const ScorerTuning& tuning);

// One batch of candidates whose points are shared: its lanes [0, endLane)
// (count of them in use), cut into `pieces` pieces of piecePoints points,
// and `groups` groups of lanes to join.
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
  int groups;
  const ScorerTuning& tuning;
  // Each lane's sum, once joined; the inliers go to the spaces' counts.
  Totals& totals;

  // Sets the scratch up for the batch, then scores, plans and joins it with
  // `shares` shares of the pool.
  void run(ThreadPool& pool, int shares);

  // What share t does: score pieces and plan them while any is left, then
  // join groups of lanes while any is.
  void work(int t);
  // Takes piece after piece, scores it and plans those held, oldest first,
  // as soon as the frontier has passed them. A thread waits for the
  // frontier only when all its works are held, or none is left to take; so
  // one that stalls in a piece holds the others up only once they run out
  // of works, and then only until one of them takes its piece over.
  void scorePieces(ThreadSpace& space);
  // Scores piece c into `work` from its guess: the own sums of the pieces
  // before that have published and the mean of those that have for those
  // that have not (or the last batch's, when none has). Returns the inliers.
  Totals scoreNext(std::size_t c, ThreadSpace& space, ScoredPiece& work);
  // Scores piece c taken by this thread into a free work and publishes it;
  // a piece taken over is planned at once.
  void scoreAndPublish(ThreadSpace& space, std::size_t c, bool takingOver);
  // Plans the held works the frontier has passed.
  void planPassed(ThreadSpace& space);
  // Plans a scored piece from its estimate, the one through the piece
  // before, in a place of its own; gives up where another has planned it.
  void planScored(ThreadSpace& space, ScoredPiece& work, bool takingOver);
  // Scores the lanes of `work` that were guessed wrong again from
  // estimate[lane], and puts their stretches and kept terms in its place.
  void scoreAgain(ThreadSpace& space, ScoredPiece& work, const double* estimate);
  // Waits for the frontier to reach `target`, taking over the piece at the
  // frontier where its thread is late with it.
  void awaitFrontier(ThreadSpace& space, std::size_t target);
  // Takes over the piece at the frontier where it is overdue: scores,
  // publishes and plans it, or moves the frontier over it where its sums
  // are out and the frontier is what is late. Otherwise false, with the
  // time it falls overdue in `deadlineNs` (-1: no time).
  bool takeOverFrontier(ThreadSpace& space, std::int64_t& deadlineNs);
  // Joins groups of lanes while any is left unfinished.
  void joinGroups(ThreadSpace& space);
  // Group g's lanes' runs, piece by piece in file order, into sums.
  void joinGroup(ThreadSpace& space, std::size_t g, double* sums);
  // Waits until piece c is planned, taking over what holds it up where its
  // thread is late with it.
  void awaitPlan(ThreadSpace& space, std::size_t c);
  // How long a piece taken may go unfinished before it is taken over.
  std::int64_t allowanceNs(const ThreadSpace& space) const;
  // Ends the batch's waits: a thread has failed.
  void fail();
  void step(ScorerStep::Kind kind, std::size_t item, bool takingOver) const {
    if (tuning.beforeStep) tuning.beforeStep({kind, item, takingOver});
  }
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SHARED_BATCH_H_
