// The certified search: a branch and bound over cells of (x, y, angle)
// that proves the score's optimum over the centre box to within a gap.
//
// Cells are split best first (least cost bound first; of equal bounds, the
// first made), a round of them at a time: the cells a round splits and the
// sweeps of their points that the threads share are fixed by the cells
// alone, and each cell's sums are added in the order of its sweeps, so the
// result is the same bits on every thread count. A cell is halved along the
// largest of its x, y and radius * angle widths; the angles run over a
// quarter turn from -0.2, which holds every cross. The incumbent is the best
// exact score (crossFitness's bits) of the cells' centres, of a robust
// search's answer at the start and of the simplex polish of the best now and
// then, all on the caller's thread in the rounds' order. (The plan, what is
// ready: cell_plan.h; the polish: incumbent_polish.h; the words:
// search_round.h.)
#ifndef MORVANTA_CERTIFIED_SEARCH_H_
#define MORVANTA_CERTIFIED_SEARCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// A step a thread of a shared round is about to take with an item of its
// sweeps.
struct CertifiedStep {
  enum class Kind {
    bound,   // bound the sweeps of item `item`, just claimed
    finish,  // finish item `item`, its sweeps bounded
  };
  Kind kind;
  std::uint64_t round;  // the round's own number: its first child's
  std::size_t item;
  // The thread takes the item over from another that claimed it first and
  // has not finished it in time.
  bool takingOver;
};

// What the certified search reads of a search's settings.
struct CertifiedOptions {
  Tunables tunables;
  int threads = 1;  // 1 or more
  // Proven once the best cross is within this share of the bound
  // (withinGap), or stopped at timeLimit seconds (0: none).
  double gap = 1e-6;
  double timeLimit = 0.0;
  // Stopped, as by the time limit, once the cells waiting hold this many
  // bytes (0: defaultMemoryLimit()). The count is the plan's own, the same
  // on any thread count, so the stop is too.
  std::uint64_t memoryLimit = 0;
  std::ostream* progress = nullptr;  // a line every 1000 rounds that split
  const std::atomic<bool>* stop = nullptr;
  // Told on the caller's thread as each round is concluded: its number
  // from 0, the best score and the best bound left. What it throws ends the
  // search, as the stop does, and comes out of certifiedSearch.
  std::function<void(std::uint64_t round, double best, double bound)> roundDone;
  // Tests only: no robust search for a first incumbent, no polish of it;
  // the incumbent is the best of the cells' centres alone.
  bool polish = true;
  // Tests only: called by a thread before each step it takes; it may hold
  // the thread back there. No bit of the outcome depends on it.
  std::function<void(const CertifiedStep&)> beforeStep;
};

struct CertifiedOutcome {
  Cross cross;  // its fitness is crossFitness's of it
  // No cross with its centre in the box scores above this.
  double upperBound = 0.0;
  std::uint64_t cells = 0;        // cells split
  std::uint64_t pointVisits = 0;  // points looked at in the cells made
  std::uint64_t evaluations = 0;  // exact scores of centres
  bool timedOut = false;          // the time limit ended it before its gap
  bool memoryLimitReached = false;  // the memory limit ended it before its gap
  // It ended of itself short of its gap: what held the bound up were cells
  // too small to halve usefully (see SearchedBox in cell_plan.h).
  bool cellsAtFloor = false;
};

// The memory limit of a search that sets none: a quarter of the physical
// memory, 4 GB at most, and three quarters of the address space left under
// a limit (the threads take what the room leaves beside it).
std::uint64_t defaultMemoryLimit();

// Proves the best cross of `points` with centres in `centres` to within
// options.gap, or stops at options.timeLimit seconds or options.memoryLimit
// with the best so far and the bound reached. Throws SearchStopped once
// options.stop is true. Under an address-space limit it takes the threads
// the room allows beside the memory limit, the same bits on any of them.
CertifiedOutcome certifiedSearch(PointSpan points, const CentreBox& centres,
                                 const CertifiedOptions& options);

// The threads a certified search of `points` uses when `asked` for (0: free
// to choose) with `cpus` to run on: every CPU once the points are enough to
// share, never more than the CPUs.
int certifiedThreadsToUse(int asked, std::size_t points, int cpus);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CERTIFIED_SEARCH_H_
