#include "score/shared_batch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "score/chunk_join.h"
#include "score/passes.h"
#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// Where the estimate `before` puts the lane's sum at each leg's start,
// every leg that does not cross into another binade must have a chain that
// holds there; else the lane is scored again rather than added one by one.
bool legsHeld(const ScoredChunk& chunk, int lane, double before) {
  // Far above the estimates' error.
  constexpr double margin = 1.0 / (1 << 20);
  const double low = chunk.low[lane];
  if (low == 0.0) return before == 0.0;
  if (chunk.legs == 0) return true;
  const double after = before + chunk.added[lane];
  // Most often the long chains ran to the end and the sum stayed in their binade.
  if (!std::isnan(chunk.chain(chunk.legs - 1, 0, lane)) && before >= low * (1 + margin) &&
      after * (1 + margin) < 2 * low) {
    return true;
  }
  double sum = before;
  double added = 0.0;
  for (std::size_t k = 0; k < chunk.legs; ++k) {
    const double lower = chunk.chain(k, 0, lane);
    const double base = chunk.chain(k, 4, lane);
    const bool lowerRan = !std::isnan(lower);
    const bool upperRan = !std::isnan(chunk.chain(k, 2, lane));
    added = lowerRan ? lower - low : added + (chunk.chain(k, 2, lane) - base);
    const double next = before + added;
    const bool crosses = binadeBottom(sum * (1 - margin)) != binadeBottom(next * (1 + margin));
    const bool lowerHolds = lowerRan && sum >= low * (1 + margin) && next * (1 + margin) < 2 * low;
    const bool upperHolds =
        upperRan && sum >= base * (1 + margin) && next * (1 + margin) < 2 * base;
    if (!crosses && !lowerHolds && !upperHolds) return false;
    sum = next;
  }
  return true;
}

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
// work evenly. A piece costs the same to publish, plan and join whatever
// its size: past a million points the pieces grow to keep about 512 a
// batch (at ten million, 16384 points a piece took a quarter off the wall
// time and the CPU time of 2048), while below it larger pieces only held
// more memory.
std::size_t piecePointsFor(std::size_t points, int threads) {
  const std::size_t even = points / (static_cast<std::size_t>(threads) * 8);
  const std::size_t most = std::max<std::size_t>(2048, std::min<std::size_t>(16384, points / 512));
  return std::max<std::size_t>(256, std::min(most, even));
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
  batch.reuse(++started, spaces);
  return batch;
}

// Each share leaves the batch last of all it does there.
SharedBatch::SharedBatch()
    : job_([this](int) {
        const CountedOut leaving{left_};
        ThreadSpace& space = (*spaces_)[in_.pool->thisWorker()];
        switch (work_) {
          case Work::blocks:
            workOnBlocks(space);
            break;
          case Work::pieces:
            workOnPieces(space);
            break;
          case Work::chunks:
            workOnChunks(space);
            break;
        }
      }) {}

void SharedBatch::reuse(std::uint64_t serial, std::vector<ThreadSpace>& spaces) {
  awaitLeft();
  serial_ = serial;
  spaces_ = &spaces;
}

void SharedBatch::start(BatchInputs&& in, std::size_t groupsOrBlocks) {
  in_ = std::move(in);
  markNearCells(*in_.grid, in_.lanes.x0, in_.lanes.y0, in_.count, active_);
  groups_.reset(groupsOrBlocks);
  totals_ = Totals{};
  failure_.clear();
  entered_ += static_cast<std::uint64_t>(in_.shares);
}

void SharedBatch::finishGroup(std::size_t g, int firstLane, int endOfLanes, const Totals& ours) {
  const bool last = groups_.finish(g, [&] {
    std::copy(ours.sums + firstLane, ours.sums + endOfLanes, totals_.sums + firstLane);
    std::copy(ours.inliers + firstLane, ours.inliers + endOfLanes, totals_.inliers + firstLane);
  });
  if (last) step(ScorerStep::Kind::finished, 0, false);
}

void SharedBatch::fail(std::exception_ptr failed) {
  failure_.keep(failed);
  frontier_.fail();
  groups_.fail();
  samples_.fail();
  chunks_.fail();
  fixes_.fail();
  fixesOut_.wakeAll();
  sections_.fail();
  board_.wakeAll();
}

void SharedBatch::runPieces(BatchInputs in) {
  const std::size_t n = in.points.size();
  piecePoints_ =
      in.tuning.piecePoints > 0 ? in.tuning.piecePoints : piecePointsFor(n, in.shares);
  pieces_ = (n + piecePoints_ - 1) / piecePoints_;
  // Two lanes a group: each group reads every piece's plan, and one lane a
  // group reads them all twice over for little better a balance.
  groupCount_ = (in.count + 1) / 2;
  work_ = Work::pieces;
  frontier_.reset(pieces_, in.endLane);
  board_.reset(pieces_);
  start(std::move(in), static_cast<std::size_t>(groupCount_));
  in_.pool->share(job_, in_.shares);
  failure_.rethrow();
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

void SharedBatch::runBlocks(BatchInputs in) {
  work_ = Work::blocks;
  piecePoints_ = 0;
  pieces_ = 0;
  // A few sections a share, so that one taken over is soon done again.
  const std::size_t n = static_cast<std::size_t>(in.shares) * 4;
  sections_.reset(n);
  if (pickedRoom_ < n) {
    picked_.reset(new std::atomic<const std::vector<std::uint32_t>*>[n]);
    pickedRoom_ = n;
  }
  for (std::size_t i = 0; i < n; ++i) picked_[i].store(nullptr, std::memory_order_relaxed);
  // As many groups of blocks as shares, each one pass over the points for
  // all its blocks: a pass a block would read the points again for each.
  groupCount_ = std::min(in.shares, (in.count + laneBlock - 1) / laneBlock);
  start(std::move(in), static_cast<std::size_t>(groupCount_));
  in_.pool->run(job_, in_.shares);
  failure_.rethrow();
}

// The threads pick the points near the batch's candidates a section of the
// file at a time, then each group of blocks of lanes is one pass over all of
// them, which costs no more than the one thread did. A group whose thread is
// late with it is done again by another, and a section not yet picked when
// a pass comes to it is picked again there.
void SharedBatch::workOnBlocks(ThreadSpace& space) {
  if (space.sectionsOf != serial_) {
    space.sectionsOf = serial_;
    space.sectionsPicked = 0;
  }
  const std::size_t n = sections_.count();
  try {
    for (std::size_t i; (i = sections_.claimFresh()) != ClaimedItems::none;) {
      pickSection(space, i);
    }
    bool takingOver;
    const int blockCount = (in_.count + laneBlock - 1) / laneBlock;
    for (std::size_t g; (g = groups_.claim(takingOver)) != ClaimedItems::none;) {
      step(ScorerStep::Kind::scoreBlock, g, takingOver);
      const int first = static_cast<int>(g) * blockCount / groupCount_ * laneBlock;
      const int end = static_cast<int>(g + 1) * blockCount / groupCount_ * laneBlock;
      Totals mine;
      std::fill(mine.sums + first, mine.sums + end, 0.0);
      std::fill(mine.inliers + first, mine.inliers + end, 0);
      for (std::size_t i = 0; i < n; ++i) {
        // A section not yet picked is picked here at once, whoever else is
        // at it: a pick costs less than a wait for one.
        const std::vector<std::uint32_t>* section = picked_[i].load(std::memory_order_acquire);
        if (section == nullptr) section = &pickSection(space, i);
        addToSums({in_.points.data(), section->data(), section->size(), &in_.lanes,
                   in_.radiusLimit, first, end},
                  mine);
      }
      finishGroup(g, first, end, mine);
    }
  } catch (...) {
    fail(std::current_exception());
  }
}

const std::vector<std::uint32_t>& SharedBatch::pickSection(ThreadSpace& space, std::size_t i) {
  const std::size_t total = in_.points.size();
  const std::size_t n = sections_.count();
  if (space.sections.size() == space.sectionsPicked) space.sections.emplace_back();
  std::vector<std::uint32_t>& mine = space.sections[space.sectionsPicked];
  pickPoints(*in_.grid, active_.data(), total * i / n, total * (i + 1) / n, mine);
  // Kept for the batch whether it is the section's or not: this thread's
  // pass reads it.
  ++space.sectionsPicked;
  sections_.finish(i, [&] { picked_[i].store(&mine, std::memory_order_release); });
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
      const std::size_t c = board_.takeNext();
      if (c == PieceBoard::none) return;
      scoreAndPublish(space, c, false);
      continue;
    }
    awaitFrontier(space, oldestHeld(space));
  }
}

std::size_t SharedBatch::oldestHeld(const ThreadSpace& space) const {
  std::size_t oldest = pieces_;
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
  const double skew = in_.tuning.estimateSkew;
  double* guess = work.guess;
  std::fill(guess, guess + batchWidth, 0.0);
  const KnownBefore before = frontier_.sumBefore(c, guess);
  // A piece's sum is off its mean by a few per cent, in files whose order
  // has nothing to do with where the points are; the slack allows twice
  // that for each piece not yet known.
  const std::size_t n = in_.points.size();
  const std::size_t begin = c * piecePoints_;
  pickPoints(*in_.grid, active_.data(), begin, std::min(n, begin + piecePoints_), work.picked);
  const std::size_t picked = work.picked.size();
  const double partShare = partShareOf(picked);
  double slack[batchWidth], worth[batchWidth];
  for (int lane = 0; lane < in_.endLane; ++lane) {
    const double mean = before.known > 0 ? guess[lane] / static_cast<double>(before.known)
                                         : in_.lastMean[lane];
    guess[lane] = (guess[lane] + static_cast<double>(before.unknown) * mean) * skew;
    slack[lane] = 0.02 * static_cast<double>(before.unknown) * mean * skew;
    worth[lane] = mean * partShare;
  }
  Totals own = {};
  scorePiece({{in_.points.data(), work.picked.data(), picked, &in_.lanes, in_.radiusLimit, 0,
               in_.endLane},
              guess, slack, worth, space.terms},
             work, own);
  const double* ownAtEnd = &work.ownAt[partsOf(picked) * batchWidth];
  std::copy(ownAtEnd, ownAtEnd + in_.endLane, work.own);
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
  if (!frontier_.publish(c, work.own, own.inliers)) return;
  if (takingOver) {
    planScored(space, work, true);
    return;
  }
  space.held[w] = true;
  ++space.heldCount;
}

void SharedBatch::planPassed(ThreadSpace& space) {
  for (int w = 0; w <= ThreadSpace::worksHeld; ++w) {
    if (!space.held[w] || !frontier_.passed(space.work[w].piece)) continue;
    planScored(space, space.work[w], false);
    space.held[w] = false;
    --space.heldCount;
  }
}

void SharedBatch::planScored(ThreadSpace& space, ScoredPiece& work, bool takingOver) {
  const std::size_t c = work.piece;
  const int place = board_.takePlace(c);
  if (place < 0) return;
  step(ScorerStep::Kind::planPiece, c, takingOver);
  double estimate[batchWidth] = {};
  if (c > 0) {
    for (int lane = 0; lane < in_.endLane; ++lane) {
      estimate[lane] = frontier_.through(c - 1, lane) * in_.tuning.estimateSkew;
    }
  }
  scoreAgain(space, work, estimate);
  planPiece(work, in_.count, estimate, board_.place(c, place));
  board_.finishPlan(c, place);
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
  for (int lane = 0; lane < in_.count; ++lane) {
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
      side.x0[j] = in_.lanes.x0[lane];
      side.y0[j] = in_.lanes.y0[lane];
      side.cosT[j] = in_.lanes.cosT[lane];
      side.sinT[j] = in_.lanes.sinT[lane];
      side.inlierDistance = in_.lanes.inlierDistance;
      if (j < gathered) {
        start[j] = estimate[lane];
        worth[j] = work.own[lane] * partShare;
      }
    }
    ScoredPiece& again = space.again;
    Totals inliers = {};
    const double exact[batchWidth] = {};
    scorePiece({{in_.points.data(), work.picked.data(), picked, &side, in_.radiusLimit, 0,
                 laneBlock},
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
  while (!frontier_.passed(target)) {
    std::int64_t deadlineNs = -1;
    if (takeOverFrontier(space, deadlineNs)) continue;
    frontier_.await(target, deadlineNs);
  }
}

bool SharedBatch::takeOverFrontier(ThreadSpace& space, std::int64_t& deadlineNs) {
  deadlineNs = -1;
  const std::size_t f = frontier_.position();
  if (f >= pieces_) return false;
  const std::int64_t allowance = allowanceNs(space);
  const std::int64_t now = monotonicNs();
  if (frontier_.publishing(f)) {
    // Its sums are out, or all but: whoever moves the frontier over it may
    // have lost its CPU.
    const std::int64_t published = frontier_.publishedNs(f);
    if (published != 0 && now >= published + allowance) {
      frontier_.moveStalled();
      return true;
    }
    deadlineNs = (published != 0 ? published : now) + allowance;
    return false;
  }
  const std::int64_t taken = board_.takenNs(f);
  if (taken == 0 || now < taken + allowance) {
    deadlineNs = (taken == 0 ? now : taken) + allowance;
    return false;
  }
  if (!board_.takeOver(f, taken)) {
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
    std::size_t g = groups_.claimFresh();
    if (g == ClaimedItems::none) {
      planHeld(space);
      g = groups_.claim(takingOver);
    }
    if (g == ClaimedItems::none) break;
    step(ScorerStep::Kind::joinLanes, g, takingOver);
    Totals joined = {};
    joinGroup(space, g, joined);
    const int firstLane = static_cast<int>(g) * in_.count / groupCount_;
    const int endOfLanes = static_cast<int>(g + 1) * in_.count / groupCount_;
    finishGroup(g, firstLane, endOfLanes, joined);
  }
  if (failed()) throw FrontierFailed();
}

// The group's lanes lie next to each other, and so do their runs in each
// piece's plan. A shortcut that does not hold on the true sum has its terms
// worked out again, one pass of the lane's block over the run's points.
void SharedBatch::joinGroup(ThreadSpace& space, std::size_t g, Totals& joined) {
  const std::size_t n = in_.points.size();
  const int firstLane = static_cast<int>(g) * in_.count / groupCount_;
  const int endOfLanes = static_cast<int>(g + 1) * in_.count / groupCount_;
  for (std::size_t c = 0; c < pieces_; ++c) {
    // The plans were written on other CPUs: fetching them a few pieces
    // ahead takes a third off the joining.
    if (c + 8 < pieces_ && board_.planned(c + 8)) {
      const PiecePlan& ahead = board_.plan(c + 8);
      __builtin_prefetch(&ahead.steps);
      __builtin_prefetch(&ahead.firstStep[firstLane]);
    }
    if (c + 4 < pieces_ && board_.planned(c + 4)) {
      const PiecePlan& ahead = board_.plan(c + 4);
      const std::uint32_t first = ahead.firstStep[firstLane];
      for (std::uint32_t s = first; s < first + 2 && s < ahead.steps.size(); ++s) {
        __builtin_prefetch(&ahead.steps[s]);
      }
    }
    if (space.heldCount > 0) planPassed(space);
    awaitPlan(space, c);
    const PiecePlan& plan = board_.plan(c);
    for (int lane = firstLane; lane < endOfLanes; ++lane) {
      joined.inliers[lane] += frontier_.inliers(c, lane);
      double& sum = joined.sums[lane];
      auto addInOrder = [&](std::uint32_t first, std::uint32_t end, double& running) {
        const std::size_t begin = c * piecePoints_;
        pickPoints(*in_.grid, active_.data(), begin, std::min(n, begin + piecePoints_),
                   space.picked);
        Totals again = {};
        again.sums[lane] = running;
        const int block = lane / laneBlock * laneBlock;
        addToSums({in_.points.data(), space.picked.data() + first, end - first, &in_.lanes,
                   in_.radiusLimit, block, block + laneBlock},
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
  while (!board_.planned(c)) {
    if (failed()) throw FrontierFailed();
    // It may be this thread's own to plan.
    planPassed(space);
    if (board_.planned(c)) return;
    std::int64_t deadlineNs = -1;
    if (!frontier_.passed(c + 1)) {
      // The estimate is not known yet: what holds the plan up is the piece
      // at the frontier, this one or one before.
      if (takeOverFrontier(space, deadlineNs)) continue;
    } else {
      // Its planner is late with it: score it again here and plan it.
      const std::int64_t taken = board_.takenNs(c);
      const std::int64_t due =
          std::max(taken, frontier_.reachedNs(c)) + allowanceNs(space);
      const std::int64_t now = monotonicNs();
      if (now >= due && board_.takeOver(c, taken)) {
        ScoredPiece& work = space.work[freeWork(space)];
        step(ScorerStep::Kind::scorePiece, c, true);
        scoreNext(c, space, work);
        planScored(space, work, true);
        continue;
      }
      deadlineNs = now >= due ? now + allowanceNs(space) : due;
    }
    board_.awaitPlanned(c, deadlineNs, stop);
  }
}

}  // namespace morvanta_pso::internal

namespace morvanta_pso::internal {

// A chunk's sums need nothing of the others', so every thread scores its
// chunks at once; the one barrier is the last chunk's finish. A chunk whose
// thread is late is scored again by another, into a slot of its own.
void SharedBatch::runChunks(BatchInputs in) {
  work_ = Work::chunks;
  piecePoints_ = 0;
  pieces_ = 0;
  const std::size_t n = in.chunks.chunks;
  samples_.reset(n);
  // Chunks differ by the points the grid leaves in them.
  chunks_.reset(n, true);
  fixes_.reset(n);
  sampled_.assign(n * batchWidth, 0.0);
  spreads_.assign(n * batchWidth, 0.0);
  // Room for every chunk three times (scored, scored again, a take-over) and
  // a few more; a claim beyond takes a slot of its own.
  const std::size_t slots = 3 * n + static_cast<std::size_t>(in.shares);
  if (chunkSlots_.size() < slots) chunkSlots_.resize(slots);
  nextSlot_.store(0, std::memory_order_relaxed);
  extraSlots_.clear();
  if (chunkRoom_ < n) {
    chunkOf_.reset(new std::atomic<const ScoredChunk*>[n]);
    fixOf_.reset(new std::atomic<const ScoredChunk*>[n]);
    fixing_.reset(new std::atomic<bool>[n]);
    heldOf_.reset(new std::atomic<std::uint8_t>[n * batchWidth]);
    sampleOut_.reset(new std::atomic<bool>[n]);
    chunkRoom_ = n;
  }
  for (std::size_t c = 0; c < n; ++c) {
    chunkOf_[c].store(nullptr, std::memory_order_relaxed);
    fixOf_[c].store(nullptr, std::memory_order_relaxed);
    fixing_[c].store(false, std::memory_order_relaxed);
    for (int lane = 0; lane < batchWidth; ++lane) {
      heldOf_[c * batchWidth + static_cast<std::size_t>(lane)].store(0, std::memory_order_relaxed);
    }
    sampleOut_[c].store(false, std::memory_order_relaxed);
  }
  fixesOut_.reset(0);
  for (LaneAhead& ahead : laneAhead_) {
    ahead.carried = Carried{};
    ahead.busy.store(false, std::memory_order_relaxed);
  }
  // A lane a group: a lane whose guesses were far off adds legs one by
  // one, and the others need not wait behind it.
  groupCount_ = in.count;
  start(std::move(in), static_cast<std::size_t>(groupCount_));
  in_.pool->share(job_, in_.shares);
  failure_.rethrow();
}

void SharedBatch::scoreGuessed(ThreadSpace& space, std::size_t c, bool takingOver) {
  step(ScorerStep::Kind::scoreChunk, c, takingOver);
  ScoredChunk& scored = freeSlot();
  // The guess: what the chunks before add, by their own sums where scored
  // already, else by their samples, each off by its spread, the errors
  // adding as independent ones do, and a five-hundredth of the sum more
  // for what the samples share.
  double guess[batchWidth] = {}, spread[batchWidth] = {}, low[batchWidth];
  for (std::size_t before = 0; before < c; ++before) {
    // A sample not out yet is taken here, and put out if still not: the
    // same sums, whoever takes it.
    double mine[batchWidth], mySpreads[batchWidth];
    const double* sums = &sampled_[before * batchWidth];
    const double* spreads = &spreads_[before * batchWidth];
    // A chunk scored already tells what it adds within a few units.
    if (const ScoredChunk* done = chunkOf_[before].load(std::memory_order_acquire)) {
      for (int lane = 0; lane < in_.endLane; ++lane) guess[lane] += done->added[lane];
      continue;
    }
    if (!sampleOut_[before].load(std::memory_order_acquire)) {
      const ChunkInput input{in_.points.data(), in_.grid, active_.data(), &in_.lanes,
                             in_.radiusLimit,   in_.endLane, nullptr, nullptr, nullptr,
                             nullptr};
      sampleChunk(input, in_.chunks, before, mine, mySpreads, space.picked);
      samples_.finish(before, [&] {
        std::copy(mine, mine + in_.endLane, &sampled_[before * batchWidth]);
        std::copy(mySpreads, mySpreads + in_.endLane, &spreads_[before * batchWidth]);
        sampleOut_[before].store(true, std::memory_order_release);
      });
      sums = mine;
      spreads = mySpreads;
    }
    for (int lane = 0; lane < in_.endLane; ++lane) {
      guess[lane] += sums[lane];
      spread[lane] += spreads[lane] * spreads[lane];
    }
  }
  const double skew = in_.tuning.estimateSkew;
  for (int lane = 0; lane < in_.endLane; ++lane) {
    guess[lane] *= skew;
    spread[lane] = std::sqrt(spread[lane]) * skew + guess[lane] / 500;
    low[lane] = chunkBinade(guess[lane]);
  }
  // What the chunk itself adds, where its sample is out.
  const bool ownSample = sampleOut_[c].load(std::memory_order_acquire);
  const ChunkInput mine{in_.points.data(), in_.grid,   active_.data(), &in_.lanes,
                        in_.radiusLimit,   in_.endLane, low,            guess,
                        spread,            ownSample ? &sampled_[c * batchWidth] : nullptr};
  const std::int64_t start = monotonicNs();
  scoreChunk(mine, in_.chunks, c, scored, space.picked);
  space.chunkNs = monotonicNs() - start;
  chunks_.finish(c, [&] { chunkOf_[c].store(&scored, std::memory_order_release); });
}

bool SharedBatch::joinAhead(ThreadSpace& space) {
  // The chunks out from the first on, and their estimates.
  if (space.estimatesOf != serial_) {
    space.estimatesOf = serial_;
    space.estimatedThrough = 0;
    space.estimates.assign((in_.chunks.chunks + 1) * batchWidth, 0.0);
  }
  std::size_t& out = space.estimatedThrough;
  for (; out < in_.chunks.chunks; ++out) {
    const ScoredChunk* chunk = chunkOf_[out].load(std::memory_order_acquire);
    if (chunk == nullptr) break;
    for (int lane = 0; lane < in_.count; ++lane) {
      const double own = chunk->added[lane];
      space.estimates[(out + 1) * batchWidth + lane] =
          space.estimates[out * batchWidth + lane] + own;
    }
  }
  bool moved = false;
  // Threads start at different lanes.
  const int first = in_.pool->thisWorker() % std::max(1, in_.count);
  for (int i = 0; i < in_.count; ++i) {
    const int lane = (first + i) % in_.count;
    LaneAhead& ahead = laneAhead_[lane];
    if (ahead.busy.exchange(true, std::memory_order_acquire)) continue;
    Carried carried = ahead.read();
    const std::size_t from = carried.through;
    // A chunk whose guess missed is scored again here, by the first to
    // come to it; the others stop there.
    std::size_t end = from;
    while (end < out) {
      if (!guessHeld(space, end, lane) &&
          fixOf_[end].load(std::memory_order_acquire) == nullptr) {
        if (fixing_[end].exchange(true, std::memory_order_relaxed)) break;
        step(ScorerStep::Kind::fixChunk, end, false);
        fixChunk(space, end);
      }
      ++end;
    }
    if (end > from) {
      joinLaneOver(space, lane, from, end, true, carried.sum, carried.inliers);
      carried.through = end;
      if (ahead.carryOn(carried)) moved = true;
    }
    ahead.busy.store(false, std::memory_order_release);
    if (chunks_.allFinished()) break;
  }
  return moved;
}

void SharedBatch::workOnChunks(ThreadSpace& space) {
  try {
    const ChunkInput input{in_.points.data(), in_.grid, active_.data(), &in_.lanes,
                           in_.radiusLimit,   in_.endLane, nullptr, nullptr, nullptr,
                           nullptr};
    bool takingOver;
    // A chunk's thread is seldom late: a short watch, then a sleep until
    // the chunk falls overdue.
    const std::int64_t watch = spinNs;
    // The samples of the first two rounds of chunks first: the guesses at
    // the sums before each. Each chunk scored then takes one more sample,
    // so that the samples stay two rounds ahead of the chunks, whose
    // guesses want the samples of the chunks still out before them. No
    // thread waits for the others' samples: one that scores a chunk whose
    // samples before it are not out takes them itself.
    auto takeSample = [&](std::size_t c) {
      step(ScorerStep::Kind::sampleChunk, c, false);
      double sums[batchWidth], spreads[batchWidth];
      sampleChunk(input, in_.chunks, c, sums, spreads, space.picked);
      samples_.finish(c, [&] {
        std::copy(sums, sums + in_.endLane, &sampled_[c * batchWidth]);
        std::copy(spreads, spreads + in_.endLane, &spreads_[c * batchWidth]);
        sampleOut_[c].store(true, std::memory_order_release);
      });
    };
    const std::size_t ahead = 2 * static_cast<std::size_t>(in_.shares);
    for (std::size_t c; (c = samples_.claimFreshBelow(ahead)) != ClaimedItems::none;) {
      takeSample(c);
    }
    if (failed()) throw FrontierFailed();
    // A thread with no chunk left to take carries lanes on over the chunks
    // out while the others finish theirs, and takes over a chunk overdue.
    for (;;) {
      std::size_t c = chunks_.claimNow(takingOver);
      if (c == ClaimedItems::none && !chunks_.allFinished() && !failed() && !joinAhead(space)) {
        c = chunks_.claim(takingOver, watch);
        if (c == ClaimedItems::none) break;
      }
      if (c != ClaimedItems::none) {
        scoreGuessed(space, c, takingOver);
        const std::size_t next = samples_.claimFresh();
        if (next != ClaimedItems::none) takeSample(next);
      } else if (chunks_.allFinished() || failed()) {
        break;
      }
    }
    if (failed()) throw FrontierFailed();
    // The chunks whose lanes missed are scored again, each by the first
    // thread to come to it; the others go on to the lanes, and a lane waits
    // for a chunk only where it missed there.
    estimateChunks(space);
    for (std::size_t c; (c = fixes_.claimFresh()) != ClaimedItems::none;) {
      bool missed = false;
      for (int lane = 0; lane < in_.count && !missed; ++lane) missed = !guessHeld(space, c, lane);
      if (missed && !fixing_[c].exchange(true, std::memory_order_relaxed)) {
        step(ScorerStep::Kind::fixChunk, c, false);
        fixChunk(space, c);
      }
    }
    if (failed()) throw FrontierFailed();
    for (std::size_t g; (g = groups_.claim(takingOver, watch)) != ClaimedItems::none;) {
      step(ScorerStep::Kind::joinLanes, g, takingOver);
      const int lane = static_cast<int>(g);
      Totals joined;
      joinChunkLane(space, lane, joined);
      finishGroup(g, lane, lane + 1, joined);
    }
    if (failed()) throw FrontierFailed();
  } catch (const FrontierFailed&) {
    // The thread that failed has kept its failure.
  } catch (...) {
    fail(std::current_exception());
  }
}

ScoredChunk& SharedBatch::freeSlot() {
  const std::size_t slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
  if (slot < chunkSlots_.size()) return chunkSlots_[slot];
  const std::lock_guard<std::mutex> lock(extraMutex_);
  extraSlots_.emplace_back();
  return extraSlots_.back();
}

// A chunk's own sum of a lane is what its lower chain added, which the
// rounding in the chain's binade leaves within a few units of the loop's.
void SharedBatch::estimateChunks(ThreadSpace& space) const {
  const std::size_t n = in_.chunks.chunks;
  space.estimates.assign((n + 1) * batchWidth, 0.0);
  for (std::size_t c = 0; c < n; ++c) {
    const ScoredChunk& chunk = *chunkOf_[c].load(std::memory_order_acquire);
    for (int lane = 0; lane < in_.count; ++lane) {
      const double own = chunk.added[lane];
      space.estimates[(c + 1) * batchWidth + lane] = space.estimates[c * batchWidth + lane] + own;
    }
  }
}

// Where the estimates put the lane's sum at each leg's start, every leg
// that does not cross into another binade must have a chain that holds
// there; else the lane is scored again rather than added one by one.
bool SharedBatch::guessHeld(const ThreadSpace& space, std::size_t c, int lane) const {
  if (c == 0) return true;
  std::atomic<std::uint8_t>& known = heldOf_[c * batchWidth + static_cast<std::size_t>(lane)];
  const std::uint8_t was = known.load(std::memory_order_relaxed);
  if (was != 0) return was == 1;
  const bool held = legsHeld(*chunkOf_[c].load(std::memory_order_acquire), lane,
                             space.estimates[c * batchWidth + lane]);
  known.store(held ? 1 : 2, std::memory_order_relaxed);
  return held;
}

// The lanes that missed are gathered side by side, whatever their blocks,
// and scored from the estimates; the chunk's other lanes are copied.
const ScoredChunk& SharedBatch::fixChunk(ThreadSpace& space, std::size_t c) {
  int missed[batchWidth];
  int count = 0;
  for (int lane = 0; lane < in_.count; ++lane) {
    if (!guessHeld(space, c, lane)) missed[count++] = lane;
  }
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  Lanes side;
  side.inlierDistance = in_.lanes.inlierDistance;
  // The estimates are within a few units of the sums.
  constexpr double below = 1.0 / (1 << 20);
  double low[batchWidth] = {}, estimate[batchWidth] = {}, spread[batchWidth] = {};
  for (int j = 0; j < endLane; ++j) {
    // Places left over repeat the first lane; their chains are not used.
    const int lane = missed[j < count ? j : 0];
    side.x0[j] = in_.lanes.x0[lane];
    side.y0[j] = in_.lanes.y0[lane];
    side.cosT[j] = in_.lanes.cosT[lane];
    side.sinT[j] = in_.lanes.sinT[lane];
    estimate[j] = space.estimates[c * batchWidth + lane] * in_.tuning.estimateSkew;
    spread[j] = estimate[j] * below;
    low[j] = chunkBinade(estimate[j], below);
  }
  ScoredChunk& again = space.chunkAgain;
  scoreChunk({in_.points.data(), in_.grid, active_.data(), &side, in_.radiusLimit, endLane, low,
              estimate, spread, nullptr},
             in_.chunks, c, again, space.picked);
  ScoredChunk& fixed = freeSlot();
  fixed = *chunkOf_[c].load(std::memory_order_acquire);
  for (int j = 0; j < count; ++j) {
    const int lane = missed[j];
    fixed.low[lane] = again.low[j];
    fixed.added[lane] = again.added[j];
    for (std::size_t k = 0; k < fixed.legs; ++k) {
      for (int which = 0; which < 5; ++which) {
        fixed.at[(k * 5 + static_cast<std::size_t>(which)) * batchWidth +
                 static_cast<std::size_t>(lane)] = again.chain(k, which, j);
      }
    }
  }
  fixes_.finish(c, [&] {
    fixOf_[c].store(&fixed, std::memory_order_release);
    fixesOut_.add(1);
  });
  return fixed;
}

// Scoring a chunk again takes a quarter of scoring it, or less: a thread
// that has not done so in the time this one took to score a chunk, and a
// wake-up or two, is late.
const ScoredChunk& SharedBatch::awaitFix(ThreadSpace& space, std::size_t c) {
  const std::int64_t allowance =
      (space.chunkNs > 0 ? space.chunkNs : firstAllowanceNs) + 2 * spinNs;
  const std::int64_t due = monotonicNs() + allowance;
  for (;;) {
    const std::uint64_t out = fixesOut_.value();
    if (const ScoredChunk* fixed = fixOf_[c].load(std::memory_order_acquire)) return *fixed;
    if (failed()) throw FrontierFailed();
    if (monotonicNs() >= due) {
      step(ScorerStep::Kind::fixChunk, c, true);
      return fixChunk(space, c);
    }
    fixesOut_.await(out + 1, due, [this] { return failed(); }, spinNs);
  }
}

// A leg no chain carries the lane over is added one by one: its points
// picked again, one pass of the lane's block of lanes from the sum.
void SharedBatch::joinChunkLane(ThreadSpace& space, int lane, Totals& joined) {
  Carried carried = laneAhead_[lane].read();
  joinLaneOver(space, lane, carried.through, in_.chunks.chunks, true, carried.sum,
               carried.inliers);
  joined.sums[lane] = carried.sum;
  joined.inliers[lane] = carried.inliers;
}

void SharedBatch::joinLaneOver(ThreadSpace& space, int lane, std::size_t c, std::size_t end,
                               bool awaitFixes, double& sum, long long& inliers) {
  const ChunkLayout& layout = in_.chunks;
  for (; c < end; ++c) {
    const ScoredChunk* scored = chunkOf_[c].load(std::memory_order_acquire);
    const ScoredChunk& chunk =
        !awaitFixes || guessHeld(space, c, lane) ? *scored : awaitFix(space, c);
    inliers += chunk.inliers[lane];
    const std::size_t chunkEnd = layout.end(c);
    joinChunk(chunk, lane, sum, [&](std::size_t k, double& running) {
      const std::size_t from = layout.begin(c) + k * layout.legPoints;
      pickPoints(*in_.grid, active_.data(), from, std::min(chunkEnd, from + layout.legPoints),
                 space.picked);
      Totals again = {};
      again.sums[lane] = running;
      const int block = lane / laneBlock * laneBlock;
      addToSums({in_.points.data(), space.picked.data(), space.picked.size(), &in_.lanes,
                 in_.radiusLimit, block, block + laneBlock},
                again);
      running = again.sums[lane];
    });
  }
}

}  // namespace morvanta_pso::internal
