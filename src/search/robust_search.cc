#include "search/robust_search.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "search/cross_scorer.h"
#include "search/periodic_swarm.h"
#include "search/simplex_polish.h"

namespace morvanta_pso::internal {

namespace {

constexpr double quarterTurn = 1.57079632679489661923;

// A swarm this short still settles; below it, fewer swarms.
constexpr int iterationsPerSwarm = 25;
constexpr int mostSwarms = 8;
constexpr int mostBasins = 3;

// Two crosses this close (centre within the inlier distance, angle within
// what moves an arm's end by it) lie in one basin of the score.
bool sameBasin(const ParamVector& a, const ParamVector& b, const Tunables& t) {
  return std::fabs(a[0] - b[0]) <= t.inlierDistance && std::fabs(a[1] - b[1]) <= t.inlierDistance &&
         std::fabs(ringStep(a[2], b[2], quarterTurn)) <= t.inlierDistance / t.crossRadius;
}

struct Found {
  ParamVector cross;
  double fitness;
};

}  // namespace

RobustPlan robustPlan(int particles, int iterations) {
  RobustPlan plan{};
  plan.swarms = std::max(1, std::min(mostSwarms, iterations / iterationsPerSwarm));
  plan.iterations = iterations / plan.swarms;
  plan.longer = iterations % plan.swarms;
  plan.basins = mostBasins;
  plan.polishBudget = static_cast<long long>(particles) * iterations * 3 / 20;
  return plan;
}

double angleOnRing(double angle, const SearchBox& box) {
  return wrapOnto(angle, box.lower[2], quarterTurn);
}

double robustSearch(PointSpan points, const SearchBox& box, ParamVector& best,
                    std::uint64_t& random, const SearchOptions& options,
                    std::uint64_t* evaluations) {
  std::ostream none(nullptr);
  std::ostream& progress = options.progress != nullptr ? *options.progress : none;
  const Tunables tunables{options.inlierDistance, options.radius};
  CrossScorer scorer(points, box, options, evaluations);
  const BatchFitness fitness = [&](const ParamVector* candidates, int count, double* scores) {
    scorer.scoreAll(candidates, count, scores);
  };
  const RobustPlan plan = robustPlan(options.particles, options.iterations);
  // The box's angles hold a quarter turn; the ring is that quarter from the
  // lowest angle on.
  const PeriodicBox ring{box.lower, box.upper, {0.0, 0.0, quarterTurn}};

  std::vector<Found> settled;
  double bestSoFar = 0.0;
  int line = 0;
  auto reportBest = [&](double f) {
    if (line == 0 || f > bestSoFar) bestSoFar = f;
    progress << line++ << " Best global fitness: " << bestSoFar << '\n';
  };
  for (int s = 0; s < plan.swarms; ++s) {
    const int iterations = plan.iterations + (s < plan.longer ? 1 : 0);
    const std::vector<SwarmMember> members = periodicSwarm(
        ring, fitness, options.particles, iterations, random, [&] { progress << '.'; });
    const SwarmMember& top = bestMember(members);
    settled.push_back({top.best, top.bestFitness});
    reportBest(top.bestFitness);
  }

  // The distinct basins, best first (the earlier swarm on equal fitness).
  std::stable_sort(settled.begin(), settled.end(),
                   [](const Found& a, const Found& b) { return a.fitness > b.fitness; });
  std::vector<Found> basins;
  for (const Found& f : settled) {
    if (static_cast<int>(basins.size()) == plan.basins) break;
    bool known = false;
    for (const Found& b : basins) known = known || sameBasin(f.cross, b.cross, tunables);
    if (!known) basins.push_back(f);
  }

  const Placement place = [&box](const ParamVector& p) {
    return ParamVector{std::max(box.lower[0], std::min(box.upper[0], p[0])),
                       std::max(box.lower[1], std::min(box.upper[1], p[1])),
                       angleOnRing(p[2], box)};
  };
  const ParamVector steps{tunables.inlierDistance, tunables.inlierDistance,
                          tunables.inlierDistance / tunables.crossRadius};
  const long long each = plan.polishBudget / static_cast<long long>(basins.size());
  Found winner = basins[0];
  for (const Found& b : basins) {
    const Polished p = polishSimplex(b.cross, b.fitness, steps, place, fitness, each, [] {});
    if (p.fitness > winner.fitness) winner = {p.best, p.fitness};
    reportBest(winner.fitness);
  }
  progress << '\n';
  best = winner.cross;
  return winner.fitness;
}

}  // namespace morvanta_pso::internal
