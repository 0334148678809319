/*
 * Turns a piece scored from a guess into ordered steps for each lane, once the sum before it is
 * estimated. guessedRight tells whether a lane's stretches still hold under that estimate;
 * planPiece does not check this itself. It lays all lanes' steps end to end in one vector.
 */
#include "score/piece_plan.h"

#include <algorithm>

namespace morvanta_pso::internal {

namespace {

// The runs of one lane of a piece, in order.
void planLane(const ScoredPiece& scored, std::size_t parts, std::size_t count, int lane,
              double estimate, PiecePlan& plan) {
  const std::uint32_t n = static_cast<std::uint32_t>(count);
  if (estimate == 0.0) {
    plan.steps.push_back({SumStep::Kind::fromZero, 0, n, 0, 0.0,
                          scored.ownAt[parts * batchWidth + lane], 0.0});
    return;
  }
  const std::vector<Stretch>& stretches = scored.stretches[lane];
  const std::vector<KeptPart>& keptParts = scored.keptParts[lane];
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < stretches.size() || j < keptParts.size()) {
    // Merges the two lists by part, which they never share: stretches [0, 3) and [4, 6) around
    // kept part 3 give points 0-383, 384-511, then 512 on.
    if (j == keptParts.size() ||
        (i < stretches.size() && stretches[i].firstPart < keptParts[j].part)) {
      const Stretch& st = stretches[i++];
      const std::uint32_t end = static_cast<std::uint32_t>(st.endPart * partPoints);
      // The last part may be short: 300 points make 3 parts, and the end 384 is cut to 300.
      plan.steps.push_back(shiftStep(static_cast<std::uint32_t>(st.firstPart * partPoints),
                                     std::min(n, end), st.low, st.evenEnd, st.oddEnd));
      continue;
    }
    const KeptPart& kept = keptParts[j++];
    const std::uint32_t k0 = static_cast<std::uint32_t>(kept.part * partPoints);
    const std::size_t first = plan.steps.size();
    planSteps(scored.kept.data() + kept.at, std::min<std::size_t>(partPoints, count - k0), 1,
              estimate + scored.ownAt[kept.part * batchWidth + lane], plan.steps, plan.kept);
    // planSteps counted from the part's own first term, so its new steps move up to the piece's
    // numbering, by 384 for part 3.
    for (std::size_t k = first; k < plan.steps.size(); ++k) {
      plan.steps[k].begin += k0;
      plan.steps[k].end += k0;
    }
  }
}

}  // namespace

bool guessedRight(const ScoredPiece& scored, int lane, double guess, double estimate) {
  if ((guess == 0.0) != (estimate == 0.0)) return false;
  for (const Stretch& st : scored.stretches[lane]) {
    const double first = estimate + scored.ownAt[st.firstPart * batchWidth + lane];
    const double last = estimate + scored.ownAt[st.endPart * batchWidth + lane];
    // Checking both ends is enough, since the terms are distances and the sum never falls between
    // them.
    if (shiftBinade(first) != st.low || !(last <= 2 * st.low * (1 - binadeMargin))) return false;
  }
  return true;
}

void planPiece(const ScoredPiece& scored, int count, const double* estimate, PiecePlan& plan) {
  const std::size_t picked = scored.picked.size();
  const std::size_t parts = partsOf(picked);
  plan.steps.clear();
  plan.kept.clear();
  for (int lane = 0; lane < count; ++lane) {
    plan.firstStep[lane] = static_cast<std::uint32_t>(plan.steps.size());
    planLane(scored, parts, picked, lane, estimate[lane], plan);
  }
  // One entry past the last lane, so that every lane's steps end where the next entry begins.
  plan.firstStep[count] = static_cast<std::uint32_t>(plan.steps.size());
}

}  // namespace morvanta_pso::internal
