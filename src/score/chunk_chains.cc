#include "score/chunk_chains.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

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
  std::uint64_t bits;
  std::memcpy(&bits, &lo, sizeof bits);
  bits &= 0x7FF0000000000000ULL;
  double low;
  std::memcpy(&low, &bits, sizeof low);
  return low;
}

void sampleChunk(const ChunkInput& in, const ChunkLayout& layout, std::size_t c, double* sums,
                 std::vector<std::uint32_t>& picked) {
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
  for (int lane = 0; lane < in.endLane; ++lane) sums[lane] = totals.sums[lane] * scale;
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
    std::copy(totals.inliers, totals.inliers + endLane, scored.inliers);
    return;
  }
  const std::size_t legs = layout.legs(c);
  scored.legs = legs;
  scored.at.resize(legs * 5 * batchWidth);
  alignas(64) double even[batchWidth], odd[batchWidth], nextEven[batchWidth],
      nextOdd[batchWidth], upper[batchWidth], upperOdd[batchWidth];
  for (int lane = 0; lane < endLane; ++lane) {
    const double low = in.low[lane];
    scored.low[lane] = low;
    even[lane] = low;
    odd[lane] = low != 0.0 ? afterPowerOfTwo(low) : 0.0;
    upper[lane] = 2 * low;
    upperOdd[lane] = low != 0.0 ? afterPowerOfTwo(2 * low) : 0.0;
  }
  for (std::size_t k = 0; k < legs; ++k) {
    const std::size_t from = begin + k * layout.legPoints;
    pickPoints(*in.grid, in.active, from, std::min(end, from + layout.legPoints), picked);
    if (in.estimate != nullptr) {
      // The sum at the leg's start, as the estimate and the lower chain
      // tell, within a few units: its binade, where above the one of 2 low.
      constexpr double below = 1.0 / (1 << 20);
      for (int lane = 0; lane < endLane; ++lane) {
        const double low = scored.low[lane];
        if (low == 0.0) continue;
        const double b = chunkBinade(in.estimate[lane] + (even[lane] - low), below);
        if (b > 2 * low) {
          upper[lane] = b;
          upperOdd[lane] = afterPowerOfTwo(b);
        }
      }
    }
    std::copy(upper, upper + endLane, nextEven);
    std::copy(upperOdd, upperOdd + endLane, nextOdd);
    addToFourChains(
        {in.points, picked.data(), picked.size(), in.lanes, in.radiusLimit, 0, endLane}, totals,
        even, odd, nextEven, nextOdd);
    double* out = &scored.at[k * 5 * batchWidth];
    std::copy(even, even + endLane, out);
    std::copy(odd, odd + endLane, out + batchWidth);
    std::copy(nextEven, nextEven + endLane, out + 2 * batchWidth);
    std::copy(nextOdd, nextOdd + endLane, out + 3 * batchWidth);
    std::copy(upper, upper + endLane, out + 4 * batchWidth);
  }
  std::copy(totals.inliers, totals.inliers + endLane, scored.inliers);
}

}  // namespace morvanta_pso::internal
