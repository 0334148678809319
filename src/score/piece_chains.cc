#include "score/piece_chains.h"

#include <algorithm>

#include "score/ordered_sum.h"

namespace morvanta_pso::internal {

namespace {

// The most parts one pass takes where every lane is far from its binade's
// end.
constexpr std::size_t maxRunParts = 16;

// The chains of one piece as it is scored: for each lane, the stretch open
// (its binade's bottom `low`, the limit its sum must stay under, its first
// part) and the two sums `even` and `odd` running from low and just above
// it; the sums as they were before the last pass, to run it again; and
// where the chain started, to read the piece's own sum off it.
//
// The piece's own sum of a lane, which only estimates need, is what the
// chain has added since it started, on top of the own sum at its start. A
// part is scored without its terms where no lane can come near a binade's
// end in it, going by twice what the lane added over the previous 128
// points; a part where one comes near all the same is scored again,
// keeping them.
struct PieceChains {
  const PieceInput& in;
  ScoredPiece& scored;
  Totals& own;
  const std::size_t parts;
  const int firstLane;
  const int endLane;
  double low[batchWidth], limit[batchWidth], even[batchWidth], odd[batchWidth];
  double evenBefore[batchWidth], oddBefore[batchWidth];
  double chainStart[batchWidth], ownAtStart[batchWidth];
  std::uint32_t firstPart[batchWidth];

  PieceChains(const PieceInput& input, ScoredPiece& piece, Totals& inliers)
      : in(input),
        scored(piece),
        own(inliers),
        parts(partsOf(input.pass.count)),
        firstLane(input.pass.firstLane),
        endLane(input.pass.endLane) {}

  double ownSum(int lane) const { return ownAtStart[lane] + (even[lane] - chainStart[lane]); }

  // The points of parts [s, s + n), at most to the piece's end.
  PassInput partsInput(std::size_t s, std::size_t n) const {
    PassInput part = in.pass;
    const std::size_t k0 = s * partPoints;
    part.picked = in.pass.picked + k0;
    part.count = std::min(n * partPoints, in.pass.count - k0);
    return part;
  }

  // Every lane's first stretch, from the guess; a lane guessed 0 has none.
  void start() {
    if (scored.ownAt.size() < (parts + 1) * batchWidth) scored.ownAt.resize((parts + 1) * batchWidth);
    scored.kept.clear();
    for (int lane = firstLane; lane < endLane; ++lane) {
      scored.stretches[lane].clear();
      scored.keptParts[lane].clear();
      if (in.start[lane] != 0.0) {
        openStretch(lane, 0, in.start[lane], in.slack[lane], 0.0);
      } else {
        low[lane] = 0.0;
        even[lane] = odd[lane] = chainStart[lane] = ownAtStart[lane] = 0.0;
      }
    }
  }

  // A stretch opens only where the sum, give or take the slack and the
  // last part's worth, is in one binade; elsewhere the chain runs from
  // +0.0, for the own sum alone.
  void openStretch(int lane, std::uint32_t part, double approx, double reach, double ownSoFar) {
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
  }

  void saveChains() {
    std::copy(even + firstLane, even + endLane, evenBefore + firstLane);
    std::copy(odd + firstLane, odd + endLane, oddBefore + firstLane);
  }

  // Puts every lane's chains back as they were before the last pass, to run
  // it again.
  void restoreChains() {
    std::copy(evenBefore + firstLane, evenBefore + endLane, even + firstLane);
    std::copy(oddBefore + firstLane, oddBefore + endLane, odd + firstLane);
  }

  // Where every lane is far from its binade's end, by twice its last
  // part's worth a part, parts [s, s + run) go in one pass, which saves the
  // checks between them; if a lane comes near its end all the same, they
  // are scored again one by one. Only the parts that start a pass have
  // their own sums in ownAt, and only those are ever read. Returns the
  // parts scored, 0 where they go one by one.
  std::size_t scoreRun(std::size_t s) {
    const double* start = in.start;
    const double* slack = in.slack;
    double* worth = in.worth;
    std::size_t run = std::min(maxRunParts, parts - s);
    double* ownBefore = &scored.ownAt[s * batchWidth];
    // A lane whose last part had no inlier is no farther from its binade's
    // end for that: its next inlier may add up to the inlier distance.
    // Without a floor such lanes, of small sums in narrow binades, sent a
    // fifth of the runs back to be scored again part by part.
    const double leastWorth = in.pass.lanes->inlierDistance / 2;
    for (int lane = firstLane; lane < endLane; ++lane) {
      ownBefore[lane] = ownSum(lane);
      if (start[lane] == 0.0) continue;
      const double room = limit[lane] - (start[lane] + ownBefore[lane] + slack[lane]);
      if (!(room > 0)) return 0;
      const double partsAway = room / (2 * std::max(worth[lane], leastWorth));
      if (partsAway < static_cast<double>(run)) run = static_cast<std::size_t>(partsAway);
    }
    if (run < 2) return 0;
    saveChains();
    Totals part;
    std::fill(part.inliers + firstLane, part.inliers + endLane, 0);
    addToChains(partsInput(s, run), part, even, odd);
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
  }

  // Part s alone, near a binade's end. A lane with no stretch has a limit of
  // 0, which any sum it guesses is above: it keeps its part's terms.
  void scorePart(std::size_t s) {
    const double* start = in.start;
    const double* slack = in.slack;
    double* worth = in.worth;
    double* ownBefore = &scored.ownAt[s * batchWidth];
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
    const PassInput input = partsInput(s, 1);
    if (keepTerms) {
      addToChainsKeepingTerms(input, part, even, odd, in.terms);
    } else {
      addToChains(input, part, even, odd);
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
    if (anyKept == 0) return;
    if (keepTerms == 0) {
      // The same sums again, now keeping the terms.
      restoreChains();
      addToChainsKeepingTerms(input, part, even, odd, in.terms);
    }
    for (int lane = firstLane; lane < endLane; ++lane) {
      if (keep[lane] != 0) keepPartTerms(lane, s, input.count);
    }
  }

  // Closes the lane's stretch before the s-th run of 128 picked points,
  // keeps that run's m terms, and opens the next stretch after it.
  void keepPartTerms(int lane, std::size_t s, std::size_t m) {
    const double after = ownSum(lane);
    const double approx = in.start[lane] + after;
    const double reach = in.slack[lane] + in.worth[lane];
    const std::uint32_t at = static_cast<std::uint32_t>(s);
    if (low[lane] != 0.0 && at > firstPart[lane]) {
      scored.stretches[lane].push_back(
          {firstPart[lane], at, low[lane], evenBefore[lane], oddBefore[lane]});
    }
    const std::size_t keptAt = scored.kept.size();
    scored.keptParts[lane].push_back({at, static_cast<std::uint32_t>(keptAt)});
    scored.kept.resize(keptAt + m);
    const int stride = endLane - firstLane;
    const double* laneTerms = in.terms + (lane - firstLane);
    double* keptTerms = scored.kept.data() + keptAt;
    for (std::size_t k = 0; k < m; ++k) keptTerms[k] = laneTerms[k * stride];
    openStretch(lane, at + 1, approx, reach, after);
  }

  // The own sums at the piece's end, and every lane's last stretch.
  void finish() {
    double* ownAtEnd = &scored.ownAt[parts * batchWidth];
    for (int lane = firstLane; lane < endLane; ++lane) {
      ownAtEnd[lane] = ownSum(lane);
      if (in.start[lane] != 0.0 && low[lane] != 0.0 && parts > firstPart[lane]) {
        scored.stretches[lane].push_back({firstPart[lane], static_cast<std::uint32_t>(parts),
                                          low[lane], even[lane], odd[lane]});
      }
    }
  }
};

}  // namespace

double partShareOf(std::size_t picked) {
  return std::min(1.0, static_cast<double>(partPoints) /
                           static_cast<double>(std::max<std::size_t>(picked, 1)));
}

void scorePiece(const PieceInput& in, ScoredPiece& scored, Totals& own) {
  PieceChains chains(in, scored, own);
  chains.start();
  for (std::size_t s = 0; s < chains.parts; ++s) {
    if (const std::size_t run = chains.scoreRun(s)) {
      s += run - 1;
    } else {
      chains.scorePart(s);
    }
  }
  chains.finish();
}

}  // namespace morvanta_pso::internal
