#include "score/chunk_chains.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "score/ordered_sum.h"

namespace morvanta_pso::internal {

namespace {

// Four chunks a thread: the grid leaves more points in some chunks than in
// others, and with two a thread a quarter of the time the chunks took went
// in waiting for the last (ten million points); a thread slowed down then
// holds only a quarter of its share when the others take it over. Legs of
// 2 048 points keep
// the checkpoints under a byte a point; a leg where a lane's sum crosses
// into a binade no chain started in is added again one by one for that
// lane. Chunk 0 adds each term once where the others add it four times,
// and is half as long again: its end, where chunk 1's guess starts, is
// then far enough from the sum chunk 1 adds for the two binades to hold
// both.
constexpr int defaultPerThread = 4;
constexpr std::size_t defaultLegPoints = 2048;
constexpr double defaultFirstShare = 1.5;

}  // namespace

ChunkLayout chunkLayoutFor(std::size_t points, int threads, int perThread,
                           std::size_t legPoints, double firstShare) {
  ChunkLayout layout;
  layout.points = points;
  layout.legPoints = legPoints > 0 ? legPoints : defaultLegPoints;
  const std::size_t wanted =
      static_cast<std::size_t>(std::max(1, threads)) *
      static_cast<std::size_t>(perThread > 0 ? perThread : defaultPerThread);
  // No chunk shorter than a leg.
  layout.chunks = std::max<std::size_t>(
      1, std::min(wanted, points / layout.legPoints));
  const double share = firstShare > 0 ? firstShare : defaultFirstShare;
  const double units = static_cast<double>(layout.chunks - 1) + share;
  layout.firstPoints =
      layout.chunks == 1
          ? points
          : std::min(points, static_cast<std::size_t>(static_cast<double>(points) * share / units));
  return layout;
}

double chunkBinade(double guess, double below) {
  const double lo = guess * (1 - below);
  // Four times the bottom must be a double: the upper chains check against it.
  if (!(lo >= DBL_MIN && lo < 0x1p1020)) return 0.0;
  return binadeBottom(lo);
}

LegChains chainsForLeg(const LegReach* reach, const double* low, int lanes, bool lowerAlive) {
  LegChains chains{false, false};
  for (int lane = 0; lane < lanes; ++lane) {
    if (low[lane] == 0.0) {
      chains.lower = chains.lower || lowerAlive;
      continue;
    }
    const double top = 2 * low[lane];
    // A NaN reach (no guess) runs both.
    if (!(reach[lane].least >= top)) chains.lower = chains.lower || lowerAlive;
    if (!(reach[lane].most < top)) chains.upper = true;
  }
  // Long chains gone, the sums are past them all.
  if (!chains.lower) chains.upper = true;
  return chains;
}

double upperStart(double low, double least) {
  const double b = chunkBinade(least, 0.0);
  return b > 2 * low ? b : 2 * low;
}

namespace {

// Where a lane goes among the blocks of a chunk: first those whose sums
// stay below 2 low by their guesses, then those that may cross, by how far
// into the chunk they may, then those whose guess is too loose to tell
// (its spread a fifth of the least the sum may be, or more).
void sortLanesForChunk(const ChunkInput& in, int* order) {
  double key[batchWidth];
  for (int lane = 0; lane < in.endLane; ++lane) {
    order[lane] = lane;
    if (in.guess == nullptr || in.low[lane] == 0.0) {
      key[lane] = 0.0;
      continue;
    }
    const double least = in.guess[lane] - in.spread[lane];
    const double most = in.guess[lane] + in.spread[lane];
    const double top = 2 * in.low[lane];
    const double adds = in.adds != nullptr ? in.adds[lane] : 0.0;
    if (!(least > 0) || most - least > least / 5) {
      key[lane] = 3.0;
    } else if (most + adds * 1.25 < top) {
      key[lane] = 0.0;
    } else {
      // 1 to 2: the share of the chunk before the sum may cross.
      key[lane] = 1.0 + std::clamp(adds > 0 ? (top - most) / adds : 0.0, 0.0, 0.999);
    }
  }
  std::stable_sort(order, order + in.endLane, [&](int a, int b) { return key[a] < key[b]; });
}

// A sample's sum from n inliers is off by about 1.2 / sqrt(n) of itself
// (the inliers' count and their distances vary), and by a couple of
// inliers at the inlier distance it may not have seen, which is all a
// sample that holds none can tell. Wider spreads had more legs on four
// chains and no fewer lanes scored again.
double sampleSpread(double scaled, long long inliers, double scale, double inlierDistance) {
  const double n = static_cast<double>(inliers);
  const double unseen = 2 * scale * inlierDistance;
  return n > 0 ? 1.2 * scaled / std::sqrt(n) + unseen : unseen;
}

}  // namespace

void sampleChunk(const ChunkInput& in, const ChunkLayout& layout, std::size_t c, double* sums,
                 double* spreads, std::vector<std::uint32_t>& picked) {
  const std::size_t begin = layout.begin(c), end = layout.end(c);
  const std::size_t run = std::max<std::size_t>(1, layout.legPoints / sampleShare);
  Totals totals;
  std::fill(totals.sums, totals.sums + in.endLane, 0.0);
  std::fill(totals.inliers, totals.inliers + in.endLane, 0);
  std::size_t taken = 0;
  for (std::size_t from = begin; from < end; from += layout.legPoints) {
    const std::size_t to = std::min(end, from + run);
    taken += to - from;
    pickPoints(*in.grid, in.active, from, to, picked);
    addToSums({in.points, picked.data(), picked.size(), in.lanes, in.radiusLimit, 0, in.endLane},
              totals);
  }
  const double scale =
      taken > 0 ? static_cast<double>(end - begin) / static_cast<double>(taken) : 0.0;
  for (int lane = 0; lane < in.endLane; ++lane) {
    sums[lane] = totals.sums[lane] * scale;
    spreads[lane] =
        sampleSpread(sums[lane], totals.inliers[lane], scale, in.lanes->inlierDistance);
  }
}

void scoreChunk(const ChunkInput& in, const ChunkLayout& layout, std::size_t c,
                ScoredChunk& scored, std::vector<std::uint32_t>& picked) {
  const int endLane = in.endLane;
  const std::size_t begin = layout.begin(c), end = layout.end(c);
  scored.chunk = c;
  Totals totals;
  std::fill(totals.inliers, totals.inliers + endLane, 0);
  if (c == 0) {
    // The loop itself, from +0.0.
    scored.legs = 0;
    std::fill(totals.sums, totals.sums + endLane, 0.0);
    pickPoints(*in.grid, in.active, begin, end, picked);
    addToSums({in.points, picked.data(), picked.size(), in.lanes, in.radiusLimit, 0, endLane},
              totals);
    std::copy(totals.sums, totals.sums + endLane, scored.sums);
    std::copy(totals.sums, totals.sums + endLane, scored.added);
    std::copy(totals.inliers, totals.inliers + endLane, scored.inliers);
    return;
  }
  const std::size_t legs = layout.legs(c);
  scored.legs = legs;
  scored.at.resize(legs * 5 * batchWidth);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The lanes go in blocks by where their sums may cross into the binade
  // above: those sure to stay below it together, then those that may
  // cross, in the order they may, then those whose guess tells little;
  // so that most blocks run two chains most of the way.
  int order[batchWidth];
  sortLanesForChunk(in, order);
  Lanes lanes;
  lanes.inlierDistance = in.lanes->inlierDistance;
  double low[batchWidth], guess[batchWidth], spread[batchWidth];
  for (int p = 0; p < endLane; ++p) {
    const int lane = order[p];
    lanes.x0[p] = in.lanes->x0[lane];
    lanes.y0[p] = in.lanes->y0[lane];
    lanes.cosT[p] = in.lanes->cosT[lane];
    lanes.sinT[p] = in.lanes->sinT[lane];
    low[p] = in.low[lane];
    guess[p] = in.guess != nullptr ? in.guess[lane] : nan;
    spread[p] = in.guess != nullptr ? in.spread[lane] : nan;
  }
  alignas(64) double even[batchWidth], odd[batchWidth], nextEven[batchWidth],
      nextOdd[batchWidth], upper[batchWidth], added[batchWidth];
  LegReach reach[batchWidth];
  bool lowerAlive[batchWidth / laneBlock];
  LegChains chains[batchWidth / laneBlock];
  const int blocks = endLane / laneBlock;
  for (int p = 0; p < endLane; ++p) {
    even[p] = low[p];
    odd[p] = low[p] != 0.0 ? afterPowerOfTwo(low[p]) : 0.0;
    added[p] = 0.0;
  }
  std::fill(lowerAlive, lowerAlive + blocks, true);
  for (std::size_t k = 0; k < legs; ++k) {
    const std::size_t from = begin + k * layout.legPoints;
    pickPoints(*in.grid, in.active, from, std::min(end, from + layout.legPoints), picked);
    for (int p = 0; p < endLane; ++p) {
      // NaN without a guess: every block then runs all four.
      reach[p] = {guess[p] - spread[p] + added[p], guess[p] + spread[p] + added[p]};
      upper[p] = low[p] == 0.0 ? 0.0 : upperStart(low[p], reach[p].least);
      nextEven[p] = upper[p];
      nextOdd[p] = low[p] != 0.0 ? afterPowerOfTwo(upper[p]) : 0.0;
    }
    for (int b = 0; b < blocks; ++b) {
      chains[b] = chainsForLeg(&reach[b * laneBlock], &low[b * laneBlock], laneBlock,
                               lowerAlive[b]);
      lowerAlive[b] = chains[b].lower;
    }
    // Runs of blocks that take the same chains go in one pass.
    for (int b = 0; b < blocks;) {
      int e = b + 1;
      while (e < blocks && chains[e].lower == chains[b].lower &&
             chains[e].upper == chains[b].upper) {
        ++e;
      }
      const PassInput pass{in.points, picked.data(), picked.size(), &lanes, in.radiusLimit,
                           b * laneBlock, e * laneBlock};
      if (chains[b].lower && chains[b].upper) {
        addToFourChains(pass, totals, even, odd, nextEven, nextOdd);
      } else if (chains[b].lower) {
        addToChains(pass, totals, even, odd);
      } else {
        addToChains(pass, totals, nextEven, nextOdd);
      }
      b = e;
    }
    double* out = &scored.at[k * 5 * batchWidth];
    for (int p = 0; p < endLane; ++p) {
      const LegChains& ran = chains[p / laneBlock];
      if (ran.lower) {
        added[p] = even[p] - low[p];
      } else {
        added[p] += nextEven[p] - upper[p];
      }
      const int lane = order[p];
      out[lane] = ran.lower ? even[p] : nan;
      out[batchWidth + lane] = ran.lower ? odd[p] : nan;
      out[2 * batchWidth + lane] = ran.upper ? nextEven[p] : nan;
      out[3 * batchWidth + lane] = ran.upper ? nextOdd[p] : nan;
      out[4 * batchWidth + lane] = upper[p];
    }
  }
  for (int p = 0; p < endLane; ++p) {
    const int lane = order[p];
    scored.low[lane] = low[p];
    scored.added[lane] = added[p];
    scored.inliers[lane] = totals.inliers[p];
  }
}

}  // namespace morvanta_pso::internal
