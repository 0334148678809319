// A local polish: the Nelder-Mead simplex, asking for the four points a step
// may need (reflection, expansion and both contractions) in one call, as
// they lie close together and cost a pass over the same points.
#ifndef MORVANTA_SIMPLEX_POLISH_H_
#define MORVANTA_SIMPLEX_POLISH_H_

#include <functional>

#include "model/cross_model.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

// What a point of the simplex is scored as: the simplex moves freely, and
// this maps each of its points to the candidate asked for (a periodic
// dimension back onto its ring, a walled one into its box).
using Placement = std::function<ParamVector(const ParamVector&)>;

struct Polished {
  ParamVector best;    // the candidate asked for: place(some vertex)
  double fitness;      // its score as `fitness` gave it
  long long asked;     // candidates asked for
};

// Maximises `fitness` from `start` (already placed, scoring `startFitness`),
// with a first simplex of `start` and a step of steps[d] along each
// dimension d. Stops once every vertex lies within a thousandth of a step
// of the best in each dimension, or when the next step would ask for more
// than `budget` candidates in all; then starts afresh from the best while
// that keeps improving it and the budget lasts. The result never scores
// below the start. `afterStep` is called after each call of `fitness`.
Polished polishSimplex(const ParamVector& start, double startFitness, const ParamVector& steps,
                       const Placement& place, const BatchFitness& fitness, long long budget,
                       const std::function<void()>& afterStep);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SIMPLEX_POLISH_H_
