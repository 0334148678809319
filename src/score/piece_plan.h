// A scored piece's runs, lane by lane, once the estimate of the sum before
// it is known: what the joining adds to each lane's running sum, in order.
#ifndef MORVANTA_PIECE_PLAN_H_
#define MORVANTA_PIECE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "score/batch_lanes.h"
#include "score/ordered_sum.h"
#include "score/piece_chains.h"

namespace morvanta_pso::internal {

// Each lane's runs: those of lane j are steps[firstStep[j] .. firstStep[j + 1]).
struct PiecePlan {
  std::vector<SumStep> steps;
  std::vector<double> kept;
  std::uint32_t firstStep[batchWidth + 1];
};

// Whether a lane's stretches were worked out in the binades its sums are in
// by `estimate`, the better number known once the pieces before have
// published. (Kept parts are cut into runs from the estimate.)
bool guessedRight(const ScoredPiece& scored, int lane, double guess, double estimate);

// The plan of lanes [0, count) of a piece whose stretches all hold by
// estimate[lane]: for each lane a shift for each stretch and runs cut from
// the terms of each kept part, in order.
void planPiece(const ScoredPiece& scored, int count, const double* estimate, PiecePlan& plan);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PIECE_PLAN_H_
