#include "score/batch_fitness.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <thread>

#include "score/passes.h"

namespace morvanta_pso::internal {

namespace {

Lanes lanesOf(const ParamVector* candidates, int count) {
  Lanes lanes;
  for (int lane = 0; lane < batchWidth; ++lane) {
    // Spare lanes repeat the first candidate and are not reported.
    const ParamVector& params = candidates[lane < count ? lane : 0];
    lanes.x0[lane] = params[0];
    lanes.y0[lane] = params[1];
    lanes.cosT[lane] = std::cos(params[2]);
    lanes.sinT[lane] = std::sin(params[2]);
  }
  return lanes;
}

// Points not picked are beyond the radius of every candidate: outliers.
void writeScores(std::size_t pointCount, const Totals& totals, int count, double* scores) {
  for (int lane = 0; lane < count; ++lane) {
    const std::size_t outliers = pointCount - static_cast<std::size_t>(totals.inliers[lane]);
    scores[lane] = -(static_cast<double>(outliers) * inlierDistance + totals.sums[lane]);
  }
}

// What a thread throws to stop waiting for a piece that another thread,
// having failed, will never publish; the other's failure is the one told.
struct Abandoned {};

// Waits until the estimates of the pieces before `piece` are known: spins
// a little, then gives the CPU up, so that more threads than CPUs still
// make progress.
void awaitFrontier(const std::atomic<std::size_t>& frontier, std::size_t piece,
                   const std::atomic<bool>& failed) {
  for (int spins = 0; frontier.load(std::memory_order_acquire) < piece; ++spins) {
    if (failed.load(std::memory_order_relaxed)) throw Abandoned();
    if (spins >= 64) std::this_thread::yield();
  }
}

// Moves the frontier over every piece that has published its own sums,
// giving each its estimate: the one before's plus its own. One thread at a
// time does it; one that finds another at it leaves its piece to that one,
// which looks again once it is done. (The sequentially consistent order
// of the two stores and two loads makes sure that one of them sees the
// other's.)
void advanceFrontier(ParallelScratch& scratch, std::size_t pieces, int endLane) {
  for (;;) {
    if (scratch.advancing.exchange(true, std::memory_order_seq_cst)) return;
    std::size_t f = scratch.frontier.load(std::memory_order_relaxed);
    for (; f < pieces && scratch.published[f].known.load(std::memory_order_acquire) != 0; ++f) {
      ParallelScratch::Published& piece = scratch.published[f];
      for (int lane = 0; lane < endLane; ++lane) {
        const double before = f > 0 ? scratch.published[f - 1].through[lane] : 0.0;
        piece.through[lane] = before + piece.own[lane];
      }
      piece.known.store(2, std::memory_order_release);
    }
    scratch.frontier.store(f, std::memory_order_release);
    scratch.advancing.store(false, std::memory_order_seq_cst);
    if (f >= pieces || scratch.published[f].known.load(std::memory_order_seq_cst) == 0) return;
  }
}

// Points of the file a piece covers: enough that a piece's overheads do
// not count, and at least eight pieces a thread, so that threads that
// start late or are slowed still share the work evenly.
std::size_t piecePointsFor(std::size_t points, int threads, std::size_t forced) {
  if (forced > 0) return forced;
  const std::size_t even = points / (static_cast<std::size_t>(threads) * 8);
  return std::max<std::size_t>(256, std::min<std::size_t>(2048, even));
}

// The kept terms a work keeps room for between pieces: a tenth of what a
// piece of 2048 points would need if all its parts kept all 32 lanes.
constexpr std::size_t keptRoom = 2048 * batchWidth / 10;

// The most parts one pass takes where every lane is far from its binade's
// end.
constexpr std::size_t maxRunParts = 16;

// A part's terms, 32 lanes of them, take 32 KiB.
constexpr std::size_t partPoints = ParallelScratch::partPoints;

// The parts of a piece of `picked` points.
std::size_t partsOf(std::size_t picked) { return (picked + partPoints - 1) / partPoints; }

// The share of a piece's sum that one part of its `picked` points adds.
double partShareOf(std::size_t picked) {
  return std::min(1.0, static_cast<double>(partPoints) /
                           static_cast<double>(std::max<std::size_t>(picked, 1)));
}

// Scores the picked points of a piece against the lanes [firstLane,
// endLane), part by part, from start[lane], each lane's guess at the sum
// before the piece, which may be off by up to slack[lane]. A lane whose
// guess is 0 is summed from +0.0 alone. For the others, a stretch of parts
// whose sums, guessed, stay well inside one binade is added twice as it
// goes, from the binade's bottom and from just above it. Near a binade's
// end, by the slack and a part's worth, parts keep their terms instead,
// until the sum is as far into the next binade: so a guess off by no more
// than the slack still puts every stretch in its binade.
//
// The piece's own sum of a lane, which only estimates need, is read off
// the chain it is in: what the chain has added since it started, on top of
// the own sum at its start. A part is scored without its terms where no
// lane can come near a binade's end in it, going by twice what the lane
// added over the previous 128 points (worth[lane] at first); a part where
// one comes near all the same is scored again, keeping them. `own` gets
// the inliers; `worth`, what each lane added over its last 128 points.
void scorePiece(const Point* points, const std::uint32_t* picked, std::size_t count,
                const Lanes& lanes, double radiusLimit, int firstLane, int endLane,
                const double* start, const double* slack, double* worth, double* terms,
                ParallelScratch::Work& work, Totals& own) {
  const std::size_t parts = partsOf(count);
  const int stride = endLane - firstLane;
  if (work.ownAt.size() < (parts + 1) * batchWidth) work.ownAt.resize((parts + 1) * batchWidth);
  double low[batchWidth], limit[batchWidth], even[batchWidth], odd[batchWidth];
  double evenBefore[batchWidth], oddBefore[batchWidth];
  // Where the lane's chain started: its first value, and the own sum then.
  double chainStart[batchWidth], ownAtStart[batchWidth];
  std::uint32_t firstPart[batchWidth];
  auto ownSum = [&](int lane) { return ownAtStart[lane] + (even[lane] - chainStart[lane]); };
  // A stretch opens only where the sum, give or take the slack and the
  // last part's worth, is in one binade; elsewhere the chain runs from
  // +0.0, for the own sum alone.
  auto openStretch = [&](int lane, std::uint32_t part, double approx, double reach,
                         double ownSoFar) {
    double l = shiftBinade(approx - reach);
    if (l != shiftBinade(approx + reach) || !(approx + reach <= 2 * l * (1 - binadeMargin))) {
      l = 0.0;
    }
    low[lane] = l;
    limit[lane] = 2 * l * (1 - binadeMargin);
    even[lane] = chainStart[lane] = l;
    odd[lane] = l != 0.0 ? afterPowerOfTwo(l) : 0.0;
    ownAtStart[lane] = ownSoFar;
    firstPart[lane] = part;
  };
  for (int lane = firstLane; lane < endLane; ++lane) {
    work.stretches[lane].clear();
    work.keptParts[lane].clear();
    if (start[lane] != 0.0) {
      openStretch(lane, 0, start[lane], slack[lane], 0.0);
    } else {
      low[lane] = 0.0;
      even[lane] = odd[lane] = chainStart[lane] = ownAtStart[lane] = 0.0;
    }
  }
  // Puts every lane's chains back as they were before the last pass, to
  // run it again.
  auto restoreChains = [&] {
    std::copy(evenBefore + firstLane, evenBefore + endLane, even + firstLane);
    std::copy(oddBefore + firstLane, oddBefore + endLane, odd + firstLane);
  };
  // Where every lane is far from its binade's end, by twice its last
  // part's worth a part, parts [s, s + run) go in one pass, which saves
  // the checks between them; if a lane comes near its end all the same,
  // they are scored again one by one. Only the parts that start a pass
  // have their own sums in ownAt, and only those are ever read.
  auto scoreRun = [&](std::size_t s) -> std::size_t {
    std::size_t run = std::min(maxRunParts, parts - s);
    double* ownBefore = &work.ownAt[s * batchWidth];
    for (int lane = firstLane; lane < endLane; ++lane) {
      ownBefore[lane] = ownSum(lane);
      if (start[lane] == 0.0) continue;
      const double room = limit[lane] - (start[lane] + ownBefore[lane] + slack[lane]);
      if (!(room > 0)) return 0;
      const double partsAway = room / (2 * worth[lane]);
      if (partsAway < static_cast<double>(run)) run = static_cast<std::size_t>(partsAway);
    }
    if (run < 2) return 0;
    std::copy(even + firstLane, even + endLane, evenBefore + firstLane);
    std::copy(odd + firstLane, odd + endLane, oddBefore + firstLane);
    const std::size_t k0 = s * partPoints;
    const std::size_t m = std::min(run * partPoints, count - k0);
    Totals part;
    std::fill(part.inliers + firstLane, part.inliers + endLane, 0);
    addToChains({points, picked + k0, m, &lanes, radiusLimit, firstLane, endLane}, part, even,
                odd);
    bool far = true;
    for (int lane = firstLane; lane < endLane; ++lane) {
      const double perPart = (ownSum(lane) - ownBefore[lane]) / static_cast<double>(run);
      far &= start[lane] == 0.0 ||
             start[lane] + ownSum(lane) + slack[lane] + 2 * perPart <= limit[lane];
    }
    if (!far) {
      restoreChains();
      return 0;
    }
    for (int lane = firstLane; lane < endLane; ++lane) {
      own.inliers[lane] += part.inliers[lane];
      worth[lane] = (ownSum(lane) - ownBefore[lane]) / static_cast<double>(run);
    }
    return run;
  };
  // Near a binade's end, part by part. A lane with no stretch has a limit
  // of 0, which any sum it guesses is above: it keeps its part's terms.
  for (std::size_t s = 0; s < parts; ++s) {
    if (const std::size_t run = scoreRun(s)) {
      s += run - 1;
      continue;
    }
    const std::size_t k0 = s * partPoints;
    const std::size_t m = std::min(partPoints, count - k0);
    double* ownBefore = &work.ownAt[s * batchWidth];
    int keepTerms = 0;
    for (int lane = firstLane; lane < endLane; ++lane) {
      ownBefore[lane] = ownSum(lane);
      evenBefore[lane] = even[lane];
      oddBefore[lane] = odd[lane];
      keepTerms |= start[lane] != 0.0 &&
                   !(start[lane] + ownBefore[lane] + slack[lane] + 2 * worth[lane] <= limit[lane]);
    }
    Totals part;
    std::fill(part.inliers + firstLane, part.inliers + endLane, 0);
    const PassInput in{points, picked + k0, m, &lanes, radiusLimit, firstLane, endLane};
    if (keepTerms) {
      addToChainsKeepingTerms(in, part, even, odd, terms);
    } else {
      addToChains(in, part, even, odd);
    }
    std::uint8_t keep[batchWidth];
    int anyKept = 0;
    for (int lane = firstLane; lane < endLane; ++lane) {
      own.inliers[lane] += part.inliers[lane];
      const double after = ownSum(lane);
      worth[lane] = after - ownBefore[lane];
      keep[lane] = start[lane] != 0.0 &&
                   !(start[lane] + after + slack[lane] + worth[lane] <= limit[lane]);
      anyKept |= keep[lane];
    }
    if (anyKept == 0) continue;
    if (keepTerms == 0) {
      // The same sums again, now keeping the terms.
      restoreChains();
      addToChainsKeepingTerms(in, part, even, odd, terms);
    }
    for (int lane = firstLane; lane < endLane; ++lane) {
      if (keep[lane] == 0) continue;
      const double after = ownSum(lane);
      const double approx = start[lane] + after;
      const double reach = slack[lane] + worth[lane];
      const std::uint32_t at = static_cast<std::uint32_t>(s);
      if (low[lane] != 0.0 && at > firstPart[lane]) {
        work.stretches[lane].push_back(
            {firstPart[lane], at, low[lane], evenBefore[lane], oddBefore[lane]});
      }
      const std::size_t keptAt = work.kept.size();
      work.keptParts[lane].push_back({at, static_cast<std::uint32_t>(keptAt)});
      work.kept.resize(keptAt + m);
      const double* laneTerms = terms + (lane - firstLane);
      double* keptTerms = work.kept.data() + keptAt;
      for (std::size_t k = 0; k < m; ++k) keptTerms[k] = laneTerms[k * stride];
      openStretch(lane, at + 1, approx, reach, after);
    }
  }
  double* ownAtEnd = &work.ownAt[parts * batchWidth];
  for (int lane = firstLane; lane < endLane; ++lane) {
    ownAtEnd[lane] = ownSum(lane);
    if (start[lane] != 0.0 && low[lane] != 0.0 && parts > firstPart[lane]) {
      work.stretches[lane].push_back({firstPart[lane], static_cast<std::uint32_t>(parts),
                                       low[lane], even[lane], odd[lane]});
    }
  }
}

// Whether a lane's stretches were worked out in the binades its sums are
// in by `estimate`, the better number known once the pieces before have
// published. (Kept parts are cut into runs from the estimate.)
bool guessedRight(const ParallelScratch::Work& work, int lane, double guess, double estimate) {
  if ((guess == 0.0) != (estimate == 0.0)) return false;
  for (const ParallelScratch::Stretch& st : work.stretches[lane]) {
    const double first = estimate + work.ownAt[st.firstPart * batchWidth + lane];
    const double last = estimate + work.ownAt[st.endPart * batchWidth + lane];
    if (shiftBinade(first) != st.low || !(last <= 2 * st.low * (1 - binadeMargin))) return false;
  }
  return true;
}

// The runs of one lane of a piece, in order: a shift for each stretch, and
// runs cut from the terms of each kept part.
void planLane(const ParallelScratch::Work& work, std::size_t parts, std::size_t count, int lane,
              double estimate, ParallelScratch::Plan& plan) {
  const std::uint32_t n = static_cast<std::uint32_t>(count);
  if (estimate == 0.0) {
    plan.steps.push_back({SumStep::Kind::fromZero, 0, n, 0, 0.0,
                          work.ownAt[parts * batchWidth + lane], 0.0});
    return;
  }
  const std::vector<ParallelScratch::Stretch>& stretches = work.stretches[lane];
  const std::vector<ParallelScratch::KeptPart>& keptParts = work.keptParts[lane];
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < stretches.size() || j < keptParts.size()) {
    if (j == keptParts.size() ||
        (i < stretches.size() && stretches[i].firstPart < keptParts[j].part)) {
      const ParallelScratch::Stretch& st = stretches[i++];
      const std::uint32_t end = static_cast<std::uint32_t>(st.endPart * partPoints);
      plan.steps.push_back(shiftStep(static_cast<std::uint32_t>(st.firstPart * partPoints),
                                     std::min(n, end), st.low, st.evenEnd, st.oddEnd));
      continue;
    }
    const ParallelScratch::KeptPart& kept = keptParts[j++];
    const std::uint32_t k0 = static_cast<std::uint32_t>(kept.part * partPoints);
    const std::size_t first = plan.steps.size();
    planSteps(work.kept.data() + kept.at, std::min<std::size_t>(partPoints, count - k0), 1,
              estimate + work.ownAt[kept.part * batchWidth + lane], plan.steps, plan.kept);
    for (std::size_t k = first; k < plan.steps.size(); ++k) {
      plan.steps[k].begin += k0;
      plan.steps[k].end += k0;
    }
  }
}

// With threads enough to take whole blocks of lanes, each runs the single
// pass over all the picked points for its own blocks, which costs no more
// than the one thread did; the threads pick the points a share of the file
// each, first.
void scoreBlocksApart(PointSpan points, const PointGrid& grid, ParallelScratch& scratch,
                      ThreadPool& pool, const Lanes& lanes, double radiusLimit, int blocks,
                      Totals& totals) {
  const int threads = pool.size();
  const std::size_t n = points.size();
  pool.run([&](int t) {
    pickPoints(grid, scratch.active.data(), n * t / threads, n * (t + 1) / threads,
               scratch.spaces[t].work[0].picked);
  });
  pool.run([&](int t) {
    const int firstLane = t * blocks / threads * laneBlock;
    const int endLane = (t + 1) * blocks / threads * laneBlock;
    for (const ParallelScratch::Space& share : scratch.spaces) {
      const std::vector<std::uint32_t>& picked = share.work[0].picked;
      addToSums({points.data(), picked.data(), picked.size(), &lanes, radiusLimit, firstLane,
                 endLane},
                totals);
    }
  });
}

}  // namespace

double radiusSquaredLimit() {
  static const double limit = [] {
    double q = crossRadius * crossRadius;
    while (std::sqrt(q) <= crossRadius) q = std::nextafter(q, HUGE_VAL);
    while (std::sqrt(q) > crossRadius) q = std::nextafter(q, 0.0);
    return q;
  }();
  return limit;
}

void batchFitness(PointSpan points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores) {
  if (count <= 0) return;
  const Lanes lanes = lanesOf(candidates, count);
  selectNearPoints(points, grid, lanes.x0, lanes.y0, count, selection);
  // Only the lanes in use: a batch may be narrower than the widest.
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  Totals totals = {};
  addToSums({points.data(), selection.picked.data(), selection.picked.size(), &lanes,
             radiusSquaredLimit(), 0, endLane},
            totals);
  writeScores(points.size(), totals, count, scores);
}

void batchFitnessParallel(PointSpan points, const PointGrid& grid, ParallelScratch& scratch,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores) {
  if (count <= 0) return;
  const int threads = pool.size();
  const Lanes lanes = lanesOf(candidates, count);
  const double radiusLimit = radiusSquaredLimit();
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  markNearCells(grid, lanes.x0, lanes.y0, count, scratch.active);
  const std::size_t n = points.size();
  scratch.spaces.resize(threads);
  const int blocks = endLane / laneBlock;
  if (threads <= blocks) {
    Totals totals = {};
    scoreBlocksApart(points, grid, scratch, pool, lanes, radiusLimit, blocks, totals);
    writeScores(n, totals, count, scores);
    return;
  }
  const std::size_t piecePoints = piecePointsFor(n, threads, scratch.piecePoints);
  const std::size_t pieces = (n + piecePoints - 1) / piecePoints;
  if (scratch.publishedSize < pieces) {
    scratch.published.reset(new ParallelScratch::Published[pieces]);
    scratch.publishedSize = pieces;
  }
  for (std::size_t c = 0; c < pieces; ++c) {
    scratch.published[c].known.store(0, std::memory_order_relaxed);
  }
  if (scratch.plans.size() < pieces) scratch.plans.resize(pieces);
  for (ParallelScratch::Space& space : scratch.spaces) {
    space.counts = Totals{};
  }
  scratch.nextPiece.store(0, std::memory_order_relaxed);
  scratch.frontier.store(0, std::memory_order_relaxed);
  scratch.advancing.store(false, std::memory_order_relaxed);
  scratch.failed.store(false, std::memory_order_relaxed);
  const double skew = scratch.estimateSkew;

  // Scores piece c into `work`, from its guess, and publishes its own sums
  // at once, so that the pieces after it need not wait for its estimate.
  auto scoreNext = [&](std::size_t c, ParallelScratch::Space& space,
                       ParallelScratch::Work& work) {
    work.piece = c;
    if (c == scratch.failingPiece) throw std::bad_alloc();
    // The guess: what the pieces before have published so far, and for
    // each one that has not, the mean of those that have (or of the last
    // batch's, when none has).
    double* guess = work.guess;
    std::fill(guess, guess + batchWidth, 0.0);
    std::size_t knownPieces = 0;
    std::size_t unknownPieces = 0;
    for (std::size_t i = c; i-- > 0;) {
      const ParallelScratch::Published& earlier = scratch.published[i];
      const int known = earlier.known.load(std::memory_order_acquire);
      if (known == 0) {
        ++unknownPieces;
        continue;
      }
      const double* sums = known == 2 ? earlier.through : earlier.own;
      for (int lane = 0; lane < endLane; ++lane) guess[lane] += sums[lane];
      if (known == 2) {
        knownPieces += i + 1;
        break;
      }
      ++knownPieces;
    }
    // A piece's sum is off its mean by a few per cent, in files whose order
    // has nothing to do with where the points are; the slack allows twice
    // that for each piece not yet known.
    const std::size_t begin = c * piecePoints;
    pickPoints(grid, scratch.active.data(), begin, std::min(n, begin + piecePoints), work.picked);
    const std::size_t picked = work.picked.size();
    const double partShare = partShareOf(picked);
    double slack[batchWidth], worth[batchWidth];
    for (int lane = 0; lane < endLane; ++lane) {
      const double mean =
          knownPieces > 0 ? guess[lane] / static_cast<double>(knownPieces) : scratch.lastMean[lane];
      guess[lane] = (guess[lane] + static_cast<double>(unknownPieces) * mean) * skew;
      slack[lane] = 0.02 * static_cast<double>(unknownPieces) * mean * skew;
      worth[lane] = mean * partShare;
    }
    Totals own = {};
    work.kept.clear();
    scorePiece(points.data(), work.picked.data(), picked, lanes, radiusLimit, 0, endLane, guess,
               slack, worth, space.terms, work, own);
    for (int lane = 0; lane < endLane; ++lane) space.counts.inliers[lane] += own.inliers[lane];
    const double* ownAtEnd = &work.ownAt[partsOf(picked) * batchWidth];
    std::copy(ownAtEnd, ownAtEnd + endLane, work.own);
    ParallelScratch::Published& mine = scratch.published[c];
    std::copy(ownAtEnd, ownAtEnd + endLane, mine.own);
    mine.known.store(1, std::memory_order_seq_cst);
    advanceFrontier(scratch, pieces, endLane);
  };
  // Plans a scored piece from its estimate, the one of the piece before,
  // once the frontier has passed it. Without `wait`, gives up at once,
  // returning false, where it has not.
  auto planScored = [&](ParallelScratch::Space& space, ParallelScratch::Work& work, bool wait) {
    const std::size_t c = work.piece;
    if (scratch.frontier.load(std::memory_order_acquire) < c) {
      if (!wait) return false;
      awaitFrontier(scratch.frontier, c, scratch.failed);
    }
    double estimate[batchWidth] = {};
    if (c > 0) {
      const double* through = scratch.published[c - 1].through;
      for (int lane = 0; lane < endLane; ++lane) estimate[lane] = through[lane] * skew;
    }
    // The lanes guessed wrong are scored again from the estimates, gathered
    // side by side whatever their blocks, a pass for every eight of them.
    // Most pieces that have any have one or two: at 200k points this took
    // 12 700 passes where scoring their blocks again took 20 300.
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
      // Places left over score the first lane again, summed from +0.0,
      // which keeps no terms; their results are not used.
      Lanes side;
      double start[batchWidth] = {}, worth[batchWidth] = {};
      for (int j = 0; j < laneBlock; ++j) {
        const int lane = wrong[first + (j < gathered ? j : 0)];
        side.x0[j] = lanes.x0[lane];
        side.y0[j] = lanes.y0[lane];
        side.cosT[j] = lanes.cosT[lane];
        side.sinT[j] = lanes.sinT[lane];
        if (j < gathered) {
          start[j] = estimate[lane];
          worth[j] = work.own[lane] * partShare;
        }
      }
      ParallelScratch::Work& again = space.again;
      again.kept.clear();
      Totals inliers = {};
      const double exact[batchWidth] = {};
      scorePiece(points.data(), work.picked.data(), picked, side, radiusLimit, 0, laneBlock, start,
                 exact, worth, space.terms, again, inliers);
      const std::uint32_t keptBase = static_cast<std::uint32_t>(work.kept.size());
      work.kept.insert(work.kept.end(), again.kept.begin(), again.kept.end());
      for (int j = 0; j < gathered; ++j) {
        const int lane = wrong[first + j];
        work.stretches[lane].swap(again.stretches[j]);
        work.keptParts[lane].swap(again.keptParts[j]);
        for (ParallelScratch::KeptPart& kept : work.keptParts[lane]) kept.at += keptBase;
        for (std::size_t s = 0; s <= parts; ++s) {
          work.ownAt[s * batchWidth + lane] = again.ownAt[s * batchWidth + j];
        }
      }
    }
    ParallelScratch::Plan& plan = scratch.plans[c];
    plan.steps.clear();
    plan.kept.clear();
    for (int lane = 0; lane < count; ++lane) {
      plan.firstStep[lane] = static_cast<std::uint32_t>(plan.steps.size());
      planLane(work, parts, picked, lane, estimate[lane], plan);
    }
    plan.firstStep[count] = static_cast<std::uint32_t>(plan.steps.size());
    // The plan has what it needs of the kept terms. A piece that kept many
    // (the first of a batch, guessed from little) gives their room back, so
    // that the works a thread holds do not all keep that much.
    if (work.kept.capacity() > keptRoom) std::vector<double>().swap(work.kept);
    return true;
  };
  // A thread scores piece after piece and plans those it holds, oldest
  // first, as soon as the pieces before them have published; it waits for
  // them only when all its works are held. So a thread that stalls in a
  // piece (a CPU taken away for a while) holds the others up only once
  // they run out of works. A piece is taken only once a work is free for
  // it, so every piece taken is scored without waiting.
  pool.run([&](int t) {
    ParallelScratch::Space& space = scratch.spaces[t];
    constexpr int works = ParallelScratch::worksPerThread;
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
    } catch (const Abandoned&) {
      return;
    } catch (...) {
      scratch.failed.store(true, std::memory_order_relaxed);
      throw;
    }
  });

  // Each lane's runs, piece by piece in file order. A thread takes lanes
  // next to each other, whose runs lie together in each piece's plan. A
  // shortcut that does not hold on the true sum has its terms worked out
  // again, one pass of the lane's block over the run's points.
  Totals totals = {};
  pool.run([&](int t) {
    ParallelScratch::Space& space = scratch.spaces[t];
    const int firstLane = t * count / threads;
    const int endOfLanes = (t + 1) * count / threads;
    double sums[batchWidth] = {};
    for (std::size_t c = 0; c < pieces; ++c) {
      // The plans were written on other CPUs: fetching them a few pieces
      // ahead took the joining at 10 million points from 285 ms to 191.
      if (c + 8 < pieces) {
        const ParallelScratch::Plan& ahead = scratch.plans[c + 8];
        __builtin_prefetch(&ahead.steps);
        __builtin_prefetch(&ahead.firstStep[firstLane]);
      }
      if (c + 4 < pieces) {
        const ParallelScratch::Plan& ahead = scratch.plans[c + 4];
        const std::uint32_t first = ahead.firstStep[firstLane];
        for (std::uint32_t s = first; s < first + 2 && s < ahead.steps.size(); ++s) {
          __builtin_prefetch(&ahead.steps[s]);
        }
      }
      const ParallelScratch::Plan& plan = scratch.plans[c];
      for (int lane = firstLane; lane < endOfLanes; ++lane) {
        double& sum = sums[lane];
        auto addInOrder = [&](std::uint32_t first, std::uint32_t end, double& running) {
          const std::size_t begin = c * piecePoints;
          std::vector<std::uint32_t>& picked = space.work[0].picked;
          pickPoints(grid, scratch.active.data(), begin, std::min(n, begin + piecePoints), picked);
          Totals again = {};
          again.sums[lane] = running;
          const int block = lane / laneBlock * laneBlock;
          addToSums({points.data(), picked.data() + first, end - first, &lanes, radiusLimit,
                     block, block + laneBlock},
                    again);
          running = again.sums[lane];
        };
        for (std::uint32_t s = plan.firstStep[lane]; s < plan.firstStep[lane + 1]; ++s) {
          applyStep(plan.steps[s], plan.kept, sum, addInOrder);
        }
      }
    }
    std::copy(sums + firstLane, sums + endOfLanes, totals.sums + firstLane);
  });
  for (const ParallelScratch::Space& space : scratch.spaces) {
    for (int lane = 0; lane < batchWidth; ++lane) totals.inliers[lane] += space.counts.inliers[lane];
  }
  for (int lane = 0; lane < count; ++lane) {
    scratch.lastMean[lane] = totals.sums[lane] / static_cast<double>(pieces);
  }
  writeScores(n, totals, count, scores);
}

}  // namespace morvanta_pso::internal
