// What tests and benchmarks may set in the way a batch is shared by threads;
// the defaults are the search's own. No setting changes a bit of a score.
#ifndef MORVANTA_SCORER_TUNING_H_
#define MORVANTA_SCORER_TUNING_H_

#include <cstddef>
#include <cstdint>

namespace morvanta_pso::internal {

struct ScorerTuning {
  // Points of the file a piece covers; 0 leaves it to the number of points
  // and threads.
  std::size_t piecePoints = 0;
  // Scales every guess and estimate of the sum before a piece. A wrong one
  // costs time, never bits; tests make them wrong on purpose.
  double estimateSkew = 1.0;
  // The piece whose scoring fails as an allocation that fails would, for
  // tests of a failure in one thread while others wait on it.
  std::size_t failingPiece = SIZE_MAX;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SCORER_TUNING_H_
