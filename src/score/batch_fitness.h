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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "score/batch_lanes.h"
#include "model/cross_model.h"
#include "score/passes.h"
#include "score/ordered_sum.h"
#include "score/point_grid.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

// The largest double whose square root is not above crossRadius: for the
// squared centre distance q, sqrt(q) > crossRadius exactly when q > this.
double radiusSquaredLimit();

// Scores candidates[0..count-1] (count <= batchWidth) against `points`,
// writing crossFitness(points, candidates[j]) to scores[j], bit for bit.
// `grid` is the grid of `points`; `selection` is scratch space, shared by
// the batches of one search.
void batchFitness(PointSpan points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores);

// The same with the threads of `pool`. With no more threads than blocks of
// lanes, each thread runs the single pass over its own blocks. With more,
// the file is cut into pieces, which the threads take as they come free,
// and a piece into parts of a few points whose terms (each lane's inlier
// distance or +0.0) stay in the core's first cache. From a guess at each
// lane's sum before the piece, a thread works out what each stretch of
// parts in one binade adds to that sum, ahead of the sum itself, and keeps
// the terms of the parts where the sum leaves a binade (ordered_sum.h).
// The guess is checked against the sums of the pieces before once they are
// known, and the lanes guessed wrong are worked out again. Then each
// lane's runs are added in file order, a few operations a run. So every
// lane's sum is still the one sum in file order, whatever the number of
// threads and their timing.
struct ParallelScratch {
  // Points of the file a piece covers; 0 leaves it to the number of points
  // and threads.
  std::size_t piecePoints = 0;
  // Scales every guess and estimate of the sum before a piece. A wrong one
  // costs time, never bits; tests make them wrong on purpose.
  double estimateSkew = 1.0;
  // The piece whose scoring fails as an allocation that fails would, for
  // tests of a failure in one thread while others wait on it.
  std::size_t failingPiece = SIZE_MAX;

  // What the pieces publish as they go: each lane's sum of the piece's own
  // terms, then, once the pieces before have theirs, the estimate of the
  // sums up to the piece's end.
  struct alignas(64) Published {
    std::atomic<int> known{0};  // 1: own; 2: also through
    double own[batchWidth];
    double through[batchWidth];
  };
  std::unique_ptr<Published[]> published;
  std::size_t publishedSize = 0;
  // Each piece's runs, lane by lane: those of lane j are
  // steps[firstStep[j] .. firstStep[j + 1]).
  struct Plan {
    std::vector<SumStep> steps;
    std::vector<double> kept;
    std::uint32_t firstStep[batchWidth + 1];
  };
  std::vector<Plan> plans;
  // Picked points a part holds.
  static constexpr std::size_t partPoints = 128;
  // A lane's stretch of parts [firstPart, endPart) in the binade of `low`,
  // with the ends of its two sums started at low and just above it.
  struct Stretch {
    std::uint32_t firstPart;
    std::uint32_t endPart;
    double low;
    double evenEnd;
    double oddEnd;
  };
  // A lane's part whose terms are kept, from kept[at] on.
  struct KeptPart {
    std::uint32_t part;
    std::uint32_t at;
  };
  // A piece scored and waiting for its estimate.
  struct Work {
    std::size_t piece;
    std::vector<std::uint32_t> picked;
    double guess[batchWidth];
    double own[batchWidth];
    // Each lane's own sum of the piece before each part that starts a pass,
    // and at its end:
    // ownAt[s * batchWidth + lane].
    std::vector<double> ownAt;
    std::vector<Stretch> stretches[batchWidth];
    std::vector<KeptPart> keptParts[batchWidth];
    std::vector<double> kept;
  };
  // A thread's own space: the pieces it holds, scored and waiting for
  // their estimates, at most worksPerThread of them.
  static constexpr int worksPerThread = 4;
  struct Space {
    // A part's terms; whole cache lines, so that no vector of them is split.
    alignas(64) double terms[partPoints * batchWidth];
    Work work[worksPerThread];
    // The lanes of a piece guessed wrong, scored again side by side.
    Work again;
    Totals counts;
  };
  std::vector<Space> spaces;
  std::vector<std::uint8_t> active;
  std::atomic<std::size_t> nextPiece{0};
  // The pieces before the frontier have their estimates; a thread moves it
  // while it holds `advancing`.
  std::atomic<std::size_t> frontier{0};
  std::atomic<bool> advancing{false};
  // Set when a thread fails: the others stop waiting for its pieces.
  std::atomic<bool> failed{false};
  // Each lane's sum a piece in the last batch: the guess for the pieces
  // before which nothing is known yet.
  double lastMean[batchWidth] = {};
};

void batchFitnessParallel(PointSpan points, const PointGrid& grid, ParallelScratch& scratch,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_BATCH_FITNESS_H_
