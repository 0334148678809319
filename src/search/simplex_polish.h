// A local polish: the Nelder-Mead simplex, asking for the four points a step
// may need (reflection, expansion and both contractions) at once, as they
// lie close together and cost a pass over the same points. Several simplex
// climbs can go on side by side, each asking for its points in turn, so
// that one call scores the points of all of them.
#ifndef MORVANTA_SIMPLEX_POLISH_H_
#define MORVANTA_SIMPLEX_POLISH_H_

#include <functional>
#include <vector>

#include "model/cross_model.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

// What a point of the simplex is scored as: the simplex moves freely, and
// this maps each of its points to the candidate asked for (a periodic
// dimension back onto its ring, a walled one into its box).
using Placement = std::function<ParamVector(const ParamVector&)>;

struct Polished {
  ParamVector best;    // the candidate asked for: place(some vertex)
  double fitness;      // its score as it was given
  long long asked;     // candidates asked for
};

// Maximises a score from `start` (already placed, scoring `startFitness`),
// with a first simplex of `start` and a step of steps[d] along each
// dimension d. A run stops once every vertex lies within a thousandth of a
// step of the best in each dimension, or when its next step would ask for
// more than `budget` candidates in all; then a fresh run starts from the
// best while that keeps improving it and the budget lasts. The result never
// scores below the start.
class SimplexClimb {
 public:
  SimplexClimb(const ParamVector& start, double startFitness, const ParamVector& steps,
               const Placement& place, long long budget);

  bool done() const { return phase_ == Phase::finished; }
  // The candidates to score next (none once done).
  const std::vector<ParamVector>& wanted() const { return wanted_; }
  // Takes the scores of wanted(), in order, and moves on.
  void take(const double* scores);
  Polished result() const;

 private:
  struct Vertex {
    ParamVector at;      // where the simplex has it
    ParamVector placed;  // what was scored
    double fitness;
  };
  enum class Phase { corners, tries, shrink, finished };

  bool affords(long long count) const { return asked_ + count <= budget_; }
  void ask(std::vector<ParamVector> at, Phase phase);
  void beginRun();
  void planStep();
  void endRun();

  ParamVector steps_;
  const Placement* place_;
  long long budget_;
  long long asked_ = 0;
  Phase phase_ = Phase::finished;
  Vertex best_;
  std::vector<Vertex> simplex_;
  std::vector<ParamVector> at_;
  std::vector<ParamVector> wanted_;
};

// One climb to its end, scoring with `fitness`.
Polished polishSimplex(const ParamVector& start, double startFitness, const ParamVector& steps,
                       const Placement& place, const BatchFitness& fitness, long long budget);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SIMPLEX_POLISH_H_
