#include "score/shared_batch.h"

#include <algorithm>

#include "score/passes.h"
#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// The kept terms a work keeps room for between pieces: a tenth of what a
// piece of 2048 points would need if all its parts kept all 32 lanes.
constexpr std::size_t keptRoom = 2048 * batchWidth / 10;

// What a worker allows a piece before it has scored one itself.
constexpr std::int64_t firstAllowanceNs = 1000000;

// A worker holds at most worksHeld works, and plans a piece it takes over at
// once: one work is always free.
int freeWork(const ThreadSpace& space) {
  for (int w = 0;; ++w) {
    if (!space.held[w]) return w;
  }
}

}  // namespace

// Enough that a piece's overheads do not count, and at least eight pieces a
// thread, so that threads that start late or are slowed still share the
// work evenly.
std::size_t piecePointsFor(std::size_t points, int threads) {
  const std::size_t even = points / (static_cast<std::size_t>(threads) * 8);
  return std::max<std::size_t>(256, std::min<std::size_t>(2048, even));
}

SharedScratch::SharedScratch() {
  for (std::unique_ptr<SharedBatch>& b : batches) b.reset(new SharedBatch);
}

SharedScratch::~SharedScratch() { settle(); }

void SharedScratch::settle() {
  for (std::unique_ptr<SharedBatch>& b : batches) b->awaitLeft();
}

SharedBatch& SharedScratch::nextBatch(int threads) {
  if (spaces.size() < static_cast<std::size_t>(threads)) {
    // The rooms move as they grow: no thread may be in one.
    settle();
    spaces.resize(static_cast<std::size_t>(threads));
  }
  SharedBatch& batch = *batches[next];
  next = (next + 1) % batchesInFlight;
  batch.awaitLeft();
  batch.serial = ++started;
  batch.spaces = &spaces;
  return batch;
}

// Each share leaves the batch last of all it does there.
SharedBatch::SharedBatch()
    : job([this](int) {
        const CountedOut leaving{left};
        ThreadSpace& space = (*spaces)[pool->thisWorker()];
        if (blocks) {
          workOnBlocks(space);
        } else {
          workOnPieces(space);
        }
      }) {}

void SharedBatch::start(std::size_t groupsOrBlocks, int shares) {
  groups.reset(groupsOrBlocks);
  totals = Totals{};
  failure.clear();
  entered += static_cast<std::uint64_t>(shares);
}

void SharedBatch::fail(std::exception_ptr failed) {
  failure.keep(failed);
  frontier.fail();
  groups.fail();
  stretches.fail();
  board.wakeAll();
}

void SharedBatch::runPieces(int shares) {
  blocks = false;
  frontier.reset(pieces, endLane);
  board.reset(pieces);
  start(static_cast<std::size_t>(groupCount), shares);
  pool->share(job, shares);
  failure.rethrow();
}

void SharedBatch::workOnPieces(ThreadSpace& space) {
  std::fill(space.held, space.held + ThreadSpace::worksHeld + 1, false);
  space.heldCount = 0;
  try {
    scorePieces(space);
    joinGroups(space);
  } catch (const FrontierFailed&) {
    // The thread that failed has kept its failure.
  } catch (...) {
    fail(std::current_exception());
  }
}

void SharedBatch::runBlocks(int shares) {
  blocks = true;
  // A few stretches a share, so that one taken over is soon done again.
  const std::size_t n = static_cast<std::size_t>(shares) * 4;
  stretches.reset(n);
  if (pickedRoom < n) {
    picked.reset(new std::atomic<const std::vector<std::uint32_t>*>[n]);
    pickedRoom = n;
  }
  for (std::size_t i = 0; i < n; ++i) picked[i].store(nullptr, std::memory_order_relaxed);
  // As many groups of blocks as shares, each one pass over the points for
  // all its blocks: a pass a block would read the points again for each.
  groupCount = std::min(shares, (count + laneBlock - 1) / laneBlock);
  start(static_cast<std::size_t>(groupCount), shares);
  pool->run(job, shares);
  failure.rethrow();
}

// The threads pick the points near the batch's candidates a stretch of the
// file at a time, then each group of blocks of lanes is one pass over all of
// them, which costs no more than the one thread did. A group whose thread is
// late with it is done again by another, and a stretch not yet picked when
// a pass comes to it is picked again there.
void SharedBatch::workOnBlocks(ThreadSpace& space) {
  if (space.stretchesOf != serial) {
    space.stretchesOf = serial;
    space.stretchesPicked = 0;
  }
  const std::size_t n = stretches.count();
  try {
    for (std::size_t i; (i = stretches.claimFresh()) != ClaimedItems::none;) {
      pickStretch(space, i);
    }
    bool takingOver;
    const int blockCount = (count + laneBlock - 1) / laneBlock;
    for (std::size_t g; (g = groups.claim(takingOver)) != ClaimedItems::none;) {
      step(ScorerStep::Kind::scoreBlock, g, takingOver);
      const int first = static_cast<int>(g) * blockCount / groupCount * laneBlock;
      const int end = static_cast<int>(g + 1) * blockCount / groupCount * laneBlock;
      Totals mine;
      std::fill(mine.sums + first, mine.sums + end, 0.0);
      std::fill(mine.inliers + first, mine.inliers + end, 0);
      for (std::size_t i = 0; i < n; ++i) {
        // A stretch not yet picked is picked here at once, whoever else is
        // at it: a pick costs less than a wait for one.
        const std::vector<std::uint32_t>* stretch = picked[i].load(std::memory_order_acquire);
        if (stretch == nullptr) stretch = &pickStretch(space, i);
        addToSums({points.data(), stretch->data(), stretch->size(), &lanes, radiusLimit, first,
                   end},
                  mine);
      }
      const bool last = groups.finish(g, [&] {
        std::copy(mine.sums + first, mine.sums + end, totals.sums + first);
        std::copy(mine.inliers + first, mine.inliers + end, totals.inliers + first);
      });
      if (last) step(ScorerStep::Kind::finished, 0, false);
    }
  } catch (...) {
    fail(std::current_exception());
  }
}

const std::vector<std::uint32_t>& SharedBatch::pickStretch(ThreadSpace& space, std::size_t i) {
  const std::size_t total = points.size();
  const std::size_t n = stretches.count();
  if (space.stretches.size() == space.stretchesPicked) space.stretches.emplace_back();
  std::vector<std::uint32_t>& mine = space.stretches[space.stretchesPicked];
  pickPoints(*grid, active.data(), total * i / n, total * (i + 1) / n, mine);
  // Kept for the batch whether it is the stretch's or not: this thread's
  // pass reads it.
  ++space.stretchesPicked;
  stretches.finish(i, [&] { picked[i].store(&mine, std::memory_order_release); });
  return mine;
}

std::int64_t SharedBatch::allowanceNs(const ThreadSpace& space) const {
  if (space.pieceNs == 0) return firstAllowanceNs;
  return 3 * space.pieceNs + 2 * spinNs;
}

void SharedBatch::scorePieces(ThreadSpace& space) {
  for (;;) {
    planPassed(space);
    if (space.heldCount < ThreadSpace::worksHeld) {
      const std::size_t c = board.takeNext();
      if (c == PieceBoard::none) return;
      scoreAndPublish(space, c, false);
      continue;
    }
    awaitFrontier(space, oldestHeld(space));
  }
}

std::size_t SharedBatch::oldestHeld(const ThreadSpace& space) const {
  std::size_t oldest = pieces;
  for (int w = 0; w <= ThreadSpace::worksHeld; ++w) {
    if (space.held[w]) oldest = std::min(oldest, space.work[w].piece);
  }
  return oldest;
}

void SharedBatch::planHeld(ThreadSpace& space) {
  for (;;) {
    planPassed(space);
    if (space.heldCount == 0) return;
    awaitFrontier(space, oldestHeld(space));
  }
}

Totals SharedBatch::scoreNext(std::size_t c, ThreadSpace& space, ScoredPiece& work) {
  work.piece = c;
  const double skew = tuning.estimateSkew;
  double* guess = work.guess;
  std::fill(guess, guess + batchWidth, 0.0);
  const KnownBefore before = frontier.sumBefore(c, guess);
  // A piece's sum is off its mean by a few per cent, in files whose order
  // has nothing to do with where the points are; the slack allows twice
  // that for each piece not yet known.
  const std::size_t n = points.size();
  const std::size_t begin = c * piecePoints;
  pickPoints(*grid, active.data(), begin, std::min(n, begin + piecePoints), work.picked);
  const std::size_t picked = work.picked.size();
  const double partShare = partShareOf(picked);
  double slack[batchWidth], worth[batchWidth];
  for (int lane = 0; lane < endLane; ++lane) {
    const double mean = before.known > 0 ? guess[lane] / static_cast<double>(before.known)
                                         : lastMean[lane];
    guess[lane] = (guess[lane] + static_cast<double>(before.unknown) * mean) * skew;
    slack[lane] = 0.02 * static_cast<double>(before.unknown) * mean * skew;
    worth[lane] = mean * partShare;
  }
  Totals own = {};
  scorePiece({{points.data(), work.picked.data(), picked, &lanes, radiusLimit, 0, endLane}, guess,
              slack, worth, space.terms},
             work, own);
  const double* ownAtEnd = &work.ownAt[partsOf(picked) * batchWidth];
  std::copy(ownAtEnd, ownAtEnd + endLane, work.own);
  return own;
}

// A piece's own sums go out at once, so that the pieces after it need not
// wait for its estimate, and its inliers with them, which count once: the
// joining adds them up.
void SharedBatch::scoreAndPublish(ThreadSpace& space, std::size_t c, bool takingOver) {
  const int w = freeWork(space);
  ScoredPiece& work = space.work[w];
  step(ScorerStep::Kind::scorePiece, c, takingOver);
  const std::int64_t start = monotonicNs();
  const Totals own = scoreNext(c, space, work);
  // A piece that took long because the thread lost its CPU tells little of
  // what a piece takes.
  const std::int64_t took = monotonicNs() - start;
  space.pieceNs = space.pieceNs == 0 ? took : (3 * space.pieceNs + std::min(took, 2 * space.pieceNs)) / 4;
  if (!frontier.publish(c, work.own, own.inliers)) return;
  if (takingOver) {
    planScored(space, work, true);
    return;
  }
  space.held[w] = true;
  ++space.heldCount;
}

void SharedBatch::planPassed(ThreadSpace& space) {
  for (int w = 0; w <= ThreadSpace::worksHeld; ++w) {
    if (!space.held[w] || !frontier.passed(space.work[w].piece)) continue;
    planScored(space, space.work[w], false);
    space.held[w] = false;
    --space.heldCount;
  }
}

void SharedBatch::planScored(ThreadSpace& space, ScoredPiece& work, bool takingOver) {
  const std::size_t c = work.piece;
  const int place = board.takePlace(c);
  if (place < 0) return;
  step(ScorerStep::Kind::planPiece, c, takingOver);
  double estimate[batchWidth] = {};
  if (c > 0) {
    for (int lane = 0; lane < endLane; ++lane) {
      estimate[lane] = frontier.through(c - 1, lane) * tuning.estimateSkew;
    }
  }
  scoreAgain(space, work, estimate);
  planPiece(work, count, estimate, board.place(c, place));
  board.finishPlan(c, place);
  // The plan has what it needs of the kept terms. A piece that kept many
  // (the first of a batch, guessed from little) gives their room back, so
  // that the works a thread holds do not all keep that much.
  if (work.kept.capacity() > keptRoom) std::vector<double>().swap(work.kept);
}

// The lanes guessed wrong are scored again from the estimates, gathered side
// by side whatever their blocks, a pass for every eight of them: most pieces
// that have any have one or two, and scoring their blocks again took half
// as many passes more.
void SharedBatch::scoreAgain(ThreadSpace& space, ScoredPiece& work, const double* estimate) {
  const std::size_t picked = work.picked.size();
  const std::size_t parts = partsOf(picked);
  const double partShare = partShareOf(picked);
  int wrong[batchWidth];
  int wrongLanes = 0;
  for (int lane = 0; lane < count; ++lane) {
    if (!guessedRight(work, lane, work.guess[lane], estimate[lane])) wrong[wrongLanes++] = lane;
  }
  for (int first = 0; first < wrongLanes; first += laneBlock) {
    const int gathered = std::min(laneBlock, wrongLanes - first);
    // Places left over score the first lane again, summed from +0.0, which
    // keeps no terms; their results are not used.
    Lanes side;
    double start[batchWidth] = {}, worth[batchWidth] = {};
    for (int j = 0; j < laneBlock; ++j) {
      const int lane = wrong[first + (j < gathered ? j : 0)];
      side.x0[j] = lanes.x0[lane];
      side.y0[j] = lanes.y0[lane];
      side.cosT[j] = lanes.cosT[lane];
      side.sinT[j] = lanes.sinT[lane];
      side.inlierDistance = lanes.inlierDistance;
      if (j < gathered) {
        start[j] = estimate[lane];
        worth[j] = work.own[lane] * partShare;
      }
    }
    ScoredPiece& again = space.again;
    Totals inliers = {};
    const double exact[batchWidth] = {};
    scorePiece({{points.data(), work.picked.data(), picked, &side, radiusLimit, 0, laneBlock},
                start, exact, worth, space.terms},
               again, inliers);
    const std::uint32_t keptBase = static_cast<std::uint32_t>(work.kept.size());
    work.kept.insert(work.kept.end(), again.kept.begin(), again.kept.end());
    for (int j = 0; j < gathered; ++j) {
      const int lane = wrong[first + j];
      work.stretches[lane].swap(again.stretches[j]);
      work.keptParts[lane].swap(again.keptParts[j]);
      for (KeptPart& kept : work.keptParts[lane]) kept.at += keptBase;
      for (std::size_t s = 0; s <= parts; ++s) {
        work.ownAt[s * batchWidth + lane] = again.ownAt[s * batchWidth + j];
      }
    }
  }
}

void SharedBatch::awaitFrontier(ThreadSpace& space, std::size_t target) {
  while (!frontier.passed(target)) {
    std::int64_t deadlineNs = -1;
    if (takeOverFrontier(space, deadlineNs)) continue;
    frontier.await(target, deadlineNs);
  }
}

bool SharedBatch::takeOverFrontier(ThreadSpace& space, std::int64_t& deadlineNs) {
  deadlineNs = -1;
  const std::size_t f = frontier.position();
  if (f >= pieces) return false;
  const std::int64_t allowance = allowanceNs(space);
  const std::int64_t now = monotonicNs();
  if (frontier.publishing(f)) {
    // Its sums are out, or all but: whoever moves the frontier over it may
    // have lost its CPU.
    const std::int64_t published = frontier.publishedNs(f);
    if (published != 0 && now >= published + allowance) {
      frontier.moveStalled();
      return true;
    }
    deadlineNs = (published != 0 ? published : now) + allowance;
    return false;
  }
  const std::int64_t taken = board.takenNs(f);
  if (taken == 0 || now < taken + allowance) {
    deadlineNs = (taken == 0 ? now : taken) + allowance;
    return false;
  }
  if (!board.takeOver(f, taken)) {
    deadlineNs = now + allowance;
    return false;
  }
  scoreAndPublish(space, f, true);
  return true;
}

// A thread that still holds works joins while it waits for the frontier to
// pass them, and plans them on the way; it waits for a group only once they
// are planned, since the groups it would wait for may wait for them.
void SharedBatch::joinGroups(ThreadSpace& space) {
  for (;;) {
    bool takingOver = false;
    std::size_t g = groups.claimFresh();
    if (g == ClaimedItems::none) {
      planHeld(space);
      g = groups.claim(takingOver);
    }
    if (g == ClaimedItems::none) break;
    step(ScorerStep::Kind::joinLanes, g, takingOver);
    Totals joined = {};
    joinGroup(space, g, joined);
    const bool last = groups.finish(g, [&] {
      const int firstLane = static_cast<int>(g) * count / groupCount;
      const int endOfLanes = static_cast<int>(g + 1) * count / groupCount;
      std::copy(joined.sums + firstLane, joined.sums + endOfLanes, totals.sums + firstLane);
      std::copy(joined.inliers + firstLane, joined.inliers + endOfLanes, totals.inliers + firstLane);
    });
    if (last) step(ScorerStep::Kind::finished, 0, false);
  }
  if (failed()) throw FrontierFailed();
}

// The group's lanes lie next to each other, and so do their runs in each
// piece's plan. A shortcut that does not hold on the true sum has its terms
// worked out again, one pass of the lane's block over the run's points.
void SharedBatch::joinGroup(ThreadSpace& space, std::size_t g, Totals& joined) {
  const std::size_t n = points.size();
  const int firstLane = static_cast<int>(g) * count / groupCount;
  const int endOfLanes = static_cast<int>(g + 1) * count / groupCount;
  for (std::size_t c = 0; c < pieces; ++c) {
    // The plans were written on other CPUs: fetching them a few pieces
    // ahead takes a third off the joining.
    if (c + 8 < pieces && board.planned(c + 8)) {
      const PiecePlan& ahead = board.plan(c + 8);
      __builtin_prefetch(&ahead.steps);
      __builtin_prefetch(&ahead.firstStep[firstLane]);
    }
    if (c + 4 < pieces && board.planned(c + 4)) {
      const PiecePlan& ahead = board.plan(c + 4);
      const std::uint32_t first = ahead.firstStep[firstLane];
      for (std::uint32_t s = first; s < first + 2 && s < ahead.steps.size(); ++s) {
        __builtin_prefetch(&ahead.steps[s]);
      }
    }
    if (space.heldCount > 0) planPassed(space);
    awaitPlan(space, c);
    const PiecePlan& plan = board.plan(c);
    for (int lane = firstLane; lane < endOfLanes; ++lane) {
      joined.inliers[lane] += frontier.inliers(c, lane);
      double& sum = joined.sums[lane];
      auto addInOrder = [&](std::uint32_t first, std::uint32_t end, double& running) {
        const std::size_t begin = c * piecePoints;
        pickPoints(*grid, active.data(), begin, std::min(n, begin + piecePoints),
                   space.picked);
        Totals again = {};
        again.sums[lane] = running;
        const int block = lane / laneBlock * laneBlock;
        addToSums({points.data(), space.picked.data() + first, end - first, &lanes, radiusLimit,
                   block, block + laneBlock},
                  again);
        running = again.sums[lane];
      };
      for (std::uint32_t s = plan.firstStep[lane]; s < plan.firstStep[lane + 1]; ++s) {
        applyStep(plan.steps[s], plan.kept, sum, addInOrder);
      }
    }
  }
}

void SharedBatch::awaitPlan(ThreadSpace& space, std::size_t c) {
  auto stop = [this] { return failed(); };
  while (!board.planned(c)) {
    if (failed()) throw FrontierFailed();
    // It may be this thread's own to plan.
    planPassed(space);
    if (board.planned(c)) return;
    std::int64_t deadlineNs = -1;
    if (!frontier.passed(c + 1)) {
      // The estimate is not known yet: what holds the plan up is the piece
      // at the frontier, this one or one before.
      if (takeOverFrontier(space, deadlineNs)) continue;
    } else {
      // Its planner is late with it: score it again here and plan it.
      const std::int64_t taken = board.takenNs(c);
      const std::int64_t due =
          std::max(taken, frontier.reachedNs(c)) + allowanceNs(space);
      const std::int64_t now = monotonicNs();
      if (now >= due && board.takeOver(c, taken)) {
        ScoredPiece& work = space.work[freeWork(space)];
        step(ScorerStep::Kind::scorePiece, c, true);
        scoreNext(c, space, work);
        planScored(space, work, true);
        continue;
      }
      deadlineNs = now >= due ? now + allowanceNs(space) : due;
    }
    board.awaitPlanned(c, deadlineNs, stop);
  }
}

}  // namespace morvanta_pso::internal
