// The robust search for a cross: crosses proposed by samples of the points,
// then a few short swarms with the angle on a ring of a quarter turn; the
// best distinct crosses of both slid along their lines and polished with
// the simplex; the best of those. Every score is the exact batched one.
#ifndef MORVANTA_ROBUST_SEARCH_H_
#define MORVANTA_ROBUST_SEARCH_H_

#include <cstdint>

#include "model/cross_model.h"
#include "search/settings.h"

namespace morvanta_pso::internal {

// How the robust search spends options.particles * options.iterations
// candidates.
struct RobustPlan {
  int proposals;          // crosses proposed by samples of the points
  int swarms;             // one after another, each options.particles strong
  int iterations;         // of each swarm; the first `longer` swarms one more
  int longer;
  int basins;             // the most crosses polished
  long long polishBudget; // candidates the polish may ask for, all basins together
};

RobustPlan robustPlan(int particles, int iterations);

// The angle of a cross, the same after a quarter turn, placed on
// [lower, lower + pi/2), which lies inside the box's angles.
double angleOnRing(double angle, const SearchBox& box);

// Searches `box` for the cross that scores best against `points` with the
// plan of options.particles and options.iterations, drawing from `random`.
// Fills `best` (its angle within the box's) and returns its exact score.
// Progress, threads, stop and tunables as searchCrosses takes them.
// Progress is a dot per swarm iteration and a line "<n> Best global
// fitness: <f>" with the best so far after the proposals, each swarm and
// each polished cross (n counts the lines from 0); options.iterationDone
// hears of each swarm iteration and each polish step, with the best fitness
// so far. Adds the candidates scored afresh to *evaluations where that is
// not null.
double robustSearch(PointSpan points, const SearchBox& box, ParamVector& best,
                    std::uint64_t& random, const Settings& options = {},
                    std::uint64_t* evaluations = nullptr);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_ROBUST_SEARCH_H_
