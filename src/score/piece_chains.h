// One piece of the file scored ahead of the sum before it: each lane's two
// shift chains, started from a guess at that sum, cut into stretches that
// stay in one binade, and the terms kept where a sum may leave its binade
// (ordered_sum.h). What a piece holds once scored is its ScoredPiece, which
// piece_plan.h turns into runs once the sum before it is known.
#ifndef MORVANTA_PIECE_CHAINS_H_
#define MORVANTA_PIECE_CHAINS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "score/batch_lanes.h"
#include "score/passes.h"

namespace morvanta_pso::internal {

// Picked points a part holds: a part's terms, 32 lanes of them, take 32 KiB,
// and stay in the core's first cache.
constexpr std::size_t partPoints = 128;

// The parts of a piece of `picked` points.
inline std::size_t partsOf(std::size_t picked) { return (picked + partPoints - 1) / partPoints; }

// The share of a piece's sum that one part of its `picked` points adds.
double partShareOf(std::size_t picked);

// A lane's stretch of parts [firstPart, endPart) in the binade of `low`,
// with the ends of its two sums started at low and just above it.
struct Stretch {
  std::uint32_t firstPart;
  std::uint32_t endPart;
  double low;
  double evenEnd;
  double oddEnd;
};

// A lane's part whose terms are kept, from kept[at] on.
struct KeptPart {
  std::uint32_t part;
  std::uint32_t at;
};

// A piece scored from a guess, waiting for the estimate of the sum before it.
struct ScoredPiece {
  std::size_t piece;
  std::vector<std::uint32_t> picked;
  double guess[batchWidth];
  double own[batchWidth];
  // Each lane's own sum of the piece before each part that starts a pass,
  // and at its end: ownAt[s * batchWidth + lane].
  std::vector<double> ownAt;
  std::vector<Stretch> stretches[batchWidth];
  std::vector<KeptPart> keptParts[batchWidth];
  std::vector<double> kept;
};

// What a piece is scored from: its picked points against the lanes
// [pass.firstLane, pass.endLane), from start[lane], each lane's guess at the
// sum before the piece, which may be off by up to slack[lane]. worth[lane]
// is what a part is guessed to add, and becomes what the lane added over its
// last 128 points. `terms` is room for one part's terms.
struct PieceInput {
  PassInput pass;
  const double* start;
  const double* slack;
  double* worth;
  double* terms;
};

// Scores the piece part by part into `scored` (its stretches, kept parts,
// kept terms and own sums), counting the inliers into own.inliers. A lane
// whose guess is 0 is summed from +0.0 alone. For the others, a stretch of
// parts whose sums, guessed, stay well inside one binade is added twice as
// it goes, from the binade's bottom and from just above it. Near a binade's
// end, by the slack and a part's worth, parts keep their terms instead,
// until the sum is as far into the next binade: so a guess off by no more
// than the slack still puts every stretch in its binade.
void scorePiece(const PieceInput& in, ScoredPiece& scored, Totals& own);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PIECE_CHAINS_H_
