#include "score/shared_batch.h"

#include <algorithm>
#include <new>

#include "score/passes.h"

namespace morvanta_pso::internal {

namespace {

// The kept terms a work keeps room for between pieces: a tenth of what a
// piece of 2048 points would need if all its parts kept all 32 lanes.
constexpr std::size_t keptRoom = 2048 * batchWidth / 10;

}  // namespace

// Enough that a piece's overheads do not count, and at least eight pieces a
// thread, so that threads that start late or are slowed still share the
// work evenly.
std::size_t piecePointsFor(std::size_t points, int threads) {
  const std::size_t even = points / (static_cast<std::size_t>(threads) * 8);
  return std::max<std::size_t>(256, std::min<std::size_t>(2048, even));
}

void SharedBatch::run(ThreadPool& pool, Totals& totals) {
  scratch.frontier.reset(pieces, endLane);
  if (scratch.plans.size() < pieces) scratch.plans.resize(pieces);
  for (ThreadSpace& space : scratch.spaces) space.counts = Totals{};
  scratch.nextPiece.store(0, std::memory_order_relaxed);
  pool.run([this](int t) { scoreAndPlan(t); });
  const int threads = pool.size();
  pool.run([&](int t) { join(t, threads, totals); });
}

void SharedBatch::scoreNext(std::size_t c, ThreadSpace& space, ScoredPiece& work) {
  work.piece = c;
  if (c == tuning.failingPiece) throw std::bad_alloc();
  const double skew = tuning.estimateSkew;
  // The guess: what the pieces before have published so far, and for each
  // one that has not, the mean of those that have (or of the last batch's,
  // when none has).
  double* guess = work.guess;
  std::fill(guess, guess + batchWidth, 0.0);
  const KnownBefore before = scratch.frontier.sumBefore(c, guess);
  // A piece's sum is off its mean by a few per cent, in files whose order
  // has nothing to do with where the points are; the slack allows twice
  // that for each piece not yet known.
  const std::size_t n = points.size();
  const std::size_t begin = c * piecePoints;
  pickPoints(grid, scratch.active.data(), begin, std::min(n, begin + piecePoints), work.picked);
  const std::size_t picked = work.picked.size();
  const double partShare = partShareOf(picked);
  double slack[batchWidth], worth[batchWidth];
  for (int lane = 0; lane < endLane; ++lane) {
    const double mean = before.known > 0 ? guess[lane] / static_cast<double>(before.known)
                                         : scratch.lastMean[lane];
    guess[lane] = (guess[lane] + static_cast<double>(before.unknown) * mean) * skew;
    slack[lane] = 0.02 * static_cast<double>(before.unknown) * mean * skew;
    worth[lane] = mean * partShare;
  }
  Totals own = {};
  scorePiece({{points.data(), work.picked.data(), picked, &lanes, radiusLimit, 0, endLane}, guess,
              slack, worth, space.terms},
             work, own);
  for (int lane = 0; lane < endLane; ++lane) space.counts.inliers[lane] += own.inliers[lane];
  const double* ownAtEnd = &work.ownAt[partsOf(picked) * batchWidth];
  std::copy(ownAtEnd, ownAtEnd + endLane, work.own);
  scratch.frontier.publish(c, work.own);
}

bool SharedBatch::planScored(ThreadSpace& space, ScoredPiece& work, bool wait) {
  const std::size_t c = work.piece;
  if (!scratch.frontier.passed(c)) {
    if (!wait) return false;
    scratch.frontier.await(c);
  }
  double estimate[batchWidth] = {};
  if (c > 0) {
    const double* through = scratch.frontier.through(c - 1);
    for (int lane = 0; lane < endLane; ++lane) estimate[lane] = through[lane] * tuning.estimateSkew;
  }
  scoreAgain(space, work, estimate);
  planPiece(work, count, estimate, scratch.plans[c]);
  // The plan has what it needs of the kept terms. A piece that kept many
  // (the first of a batch, guessed from little) gives their room back, so
  // that the works a thread holds do not all keep that much.
  if (work.kept.capacity() > keptRoom) std::vector<double>().swap(work.kept);
  return true;
}

// The lanes guessed wrong are scored again from the estimates, gathered side
// by side whatever their blocks, a pass for every eight of them. Most pieces
// that have any have one or two: at 200k points this took 12 700 passes
// where scoring their blocks again took 20 300.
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

// A thread waits for the pieces before its oldest only when all its works
// are held. So a thread that stalls in a piece (a CPU taken away for a
// while) holds the others up only once they run out of works. A piece is
// taken only once a work is free for it, so every piece taken is scored
// without waiting.
void SharedBatch::scoreAndPlan(int t) {
  ThreadSpace& space = scratch.spaces[t];
  constexpr int works = ThreadSpace::worksPerThread;
  int oldest = 0;
  int held = 0;
  auto planOldest = [&](bool wait) {
    if (!planScored(space, space.work[oldest], wait)) return false;
    oldest = (oldest + 1) % works;
    --held;
    return true;
  };
  try {
    for (;;) {
      if (held == works) planOldest(true);
      const std::size_t c = scratch.nextPiece.fetch_add(1, std::memory_order_relaxed);
      if (c >= pieces) break;
      scoreNext(c, space, space.work[(oldest + held) % works]);
      ++held;
      while (held > 0 && planOldest(false)) {
      }
    }
    while (held > 0) planOldest(true);
  } catch (const FrontierFailed&) {
    return;
  } catch (...) {
    scratch.frontier.fail();
    throw;
  }
}

// A thread takes lanes next to each other, whose runs lie together in each
// piece's plan. A shortcut that does not hold on the true sum has its terms
// worked out again, one pass of the lane's block over the run's points.
void SharedBatch::join(int t, int threads, Totals& totals) {
  ThreadSpace& space = scratch.spaces[t];
  const std::size_t n = points.size();
  const int firstLane = t * count / threads;
  const int endOfLanes = (t + 1) * count / threads;
  double sums[batchWidth] = {};
  for (std::size_t c = 0; c < pieces; ++c) {
    // The plans were written on other CPUs: fetching them a few pieces
    // ahead took the joining at 10 million points from 285 ms to 191.
    if (c + 8 < pieces) {
      const PiecePlan& ahead = scratch.plans[c + 8];
      __builtin_prefetch(&ahead.steps);
      __builtin_prefetch(&ahead.firstStep[firstLane]);
    }
    if (c + 4 < pieces) {
      const PiecePlan& ahead = scratch.plans[c + 4];
      const std::uint32_t first = ahead.firstStep[firstLane];
      for (std::uint32_t s = first; s < first + 2 && s < ahead.steps.size(); ++s) {
        __builtin_prefetch(&ahead.steps[s]);
      }
    }
    const PiecePlan& plan = scratch.plans[c];
    for (int lane = firstLane; lane < endOfLanes; ++lane) {
      double& sum = sums[lane];
      auto addInOrder = [&](std::uint32_t first, std::uint32_t end, double& running) {
        const std::size_t begin = c * piecePoints;
        std::vector<std::uint32_t>& picked = space.work[0].picked;
        pickPoints(grid, scratch.active.data(), begin, std::min(n, begin + piecePoints), picked);
        Totals again = {};
        again.sums[lane] = running;
        const int block = lane / laneBlock * laneBlock;
        addToSums({points.data(), picked.data() + first, end - first, &lanes, radiusLimit, block,
                   block + laneBlock},
                  again);
        running = again.sums[lane];
      };
      for (std::uint32_t s = plan.firstStep[lane]; s < plan.firstStep[lane + 1]; ++s) {
        applyStep(plan.steps[s], plan.kept, sum, addInOrder);
      }
    }
  }
  std::copy(sums + firstLane, sums + endOfLanes, totals.sums + firstLane);
}

}  // namespace morvanta_pso::internal
