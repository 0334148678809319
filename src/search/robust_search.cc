#include "search/robust_search.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

#include "score/batch_lanes.h"
#include "search/cross_scorer.h"
#include "search/periodic_swarm.h"
#include "search/point_proposals.h"
#include "search/simplex_polish.h"

namespace morvanta_pso::internal {

namespace {

constexpr double quarterTurn = 1.57079632679489661923;

// A swarm this short still settles; below it, fewer swarms.
constexpr int iterationsPerSwarm = 25;
constexpr int mostSwarms = 8;
constexpr int mostBasins = 4;
// Of the budget, the shares of the proposals, of the swarms and of the
// polish, in twentieths. The proposals find a cross's basin wherever its
// points are; the swarms, with no use for the points' layout, find those
// a sample rarely meets (a cross with few points or much noise).
constexpr long long proposalShare = 4;
constexpr long long swarmShare = 10;
constexpr long long polishShare = 3;
// The best proposals of distinct basins that go on to the polish.
constexpr int proposalBasins = 3;
// Proposals are made and scored this many at a time, and the best of this
// many basins kept between parts.
constexpr int proposalPart = 4096;
constexpr int proposalsKept = 64;
constexpr double slideSteps = 20;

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

// The distinct basins among `found`, best first (the earlier on equal
// fitness), at most `most`.
std::vector<Found> distinctBasins(std::vector<Found> found, int most, const Tunables& t) {
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.fitness > b.fitness; });
  std::vector<Found> basins;
  for (const Found& f : found) {
    if (static_cast<int>(basins.size()) == most) break;
    bool known = false;
    for (const Found& b : basins) known = known || sameBasin(f.cross, b.cross, t);
    if (!known) basins.push_back(f);
  }
  return basins;
}

// Scores the proposals in an order that keeps near ones in one call, as a
// call costs the points within reach of all its candidates; the scores do
// not depend on the order.
std::vector<Found> scoredProposals(const std::vector<ParamVector>& proposals, double cell,
                                   const BatchFitness& fitness) {
  std::vector<std::size_t> order(proposals.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](std::size_t i) {
    return std::make_pair(std::floor(proposals[i][1] / cell), std::floor(proposals[i][0] / cell));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<ParamVector> sorted;
  for (std::size_t i : order) sorted.push_back(proposals[i]);
  std::vector<double> scores(sorted.size());
  if (!sorted.empty()) fitness(sorted.data(), static_cast<int>(sorted.size()), scores.data());
  std::vector<Found> found(proposals.size());
  for (std::size_t k = 0; k < order.size(); ++k) found[order[k]] = {sorted[k], scores[k]};
  return found;
}

// Each cross of `from` with its centre slid along either line, both ways,
// by every whole `step` up to `reach`, all in one call; for each, the best
// of them and itself (itself on equal fitness). A cross whose points lie
// mostly on one line (one arm in sight, a centre at an edge, an arm on a
// line of clutter) scores the same all along it until the centre meets the
// few points that fix it; the simplex, which sees no slope there, would
// stop.
std::vector<Found> slideAlongLines(const std::vector<Found>& from, double step, double reach,
                                   const Placement& place, const BatchFitness& fitness) {
  std::vector<ParamVector> slid;
  std::vector<std::size_t> firstOf;
  for (const Found& f : from) {
    firstOf.push_back(slid.size());
    const double c = std::cos(f.cross[2]);
    const double s = std::sin(f.cross[2]);
    const double lines[2][2] = {{c, s}, {-s, c}};
    for (const auto& line : lines) {
      for (double sign : {1.0, -1.0}) {
        for (int k = 1; k * step <= reach; ++k) {
          const double d = sign * k * step;
          slid.push_back(place({f.cross[0] + line[0] * d, f.cross[1] + line[1] * d, f.cross[2]}));
        }
      }
    }
  }
  firstOf.push_back(slid.size());
  std::vector<double> scores(slid.size());
  if (!slid.empty()) fitness(slid.data(), static_cast<int>(slid.size()), scores.data());
  std::vector<Found> best = from;
  for (std::size_t b = 0; b < from.size(); ++b) {
    for (std::size_t i = firstOf[b]; i < firstOf[b + 1]; ++i) {
      if (scores[i] > best[b].fitness) best[b] = {slid[i], scores[i]};
    }
  }
  return best;
}

// Climbs from every start side by side, each step's candidates of all the
// climbs in one call, as a call costs a pass over the points whatever it
// holds; each climb's own steps, and so its result, are what it takes alone.
std::vector<Found> climbTogether(const std::vector<Found>& starts, const ParamVector& steps,
                                 const Placement& place, long long budgetEach,
                                 const BatchFitness& fitness,
                                 const std::function<void(double best)>& afterStep) {
  std::vector<SimplexClimb> climbs;
  for (const Found& f : starts) climbs.emplace_back(f.cross, f.fitness, steps, place, budgetEach);
  std::vector<ParamVector> wanted;
  std::vector<double> scores;
  for (;;) {
    wanted.clear();
    for (const SimplexClimb& c : climbs) {
      wanted.insert(wanted.end(), c.wanted().begin(), c.wanted().end());
    }
    if (wanted.empty()) break;
    scores.resize(wanted.size());
    fitness(wanted.data(), static_cast<int>(wanted.size()), scores.data());
    std::size_t at = 0;
    for (SimplexClimb& c : climbs) {
      const std::size_t count = c.wanted().size();
      if (count > 0) c.take(scores.data() + at);
      at += count;
    }
    afterStep(*std::max_element(scores.begin(), scores.end()));
  }
  std::vector<Found> found;
  for (std::size_t i = 0; i < climbs.size(); ++i) {
    const Polished p = climbs[i].result();
    found.push_back(p.fitness > starts[i].fitness ? Found{p.best, p.fitness} : starts[i]);
  }
  return found;
}

}  // namespace

RobustPlan robustPlan(int particles, int iterations) {
  RobustPlan plan{};
  const long long budget = static_cast<long long>(particles) * iterations;
  plan.proposals = static_cast<int>(std::min<long long>(budget * proposalShare / 20, 1 << 30));
  // The swarms' iterations: their share of the iterations.
  const int left = static_cast<int>(iterations * swarmShare / 20);
  plan.swarms = std::max(1, std::min(mostSwarms, left / iterationsPerSwarm));
  plan.iterations = left / plan.swarms;
  plan.longer = left % plan.swarms;
  plan.basins = mostBasins;
  plan.polishBudget = budget * polishShare / 20;
  return plan;
}

double angleOnRing(double angle, const SearchBox& box) {
  return wrapOnto(angle, box.lower[2], quarterTurn);
}

double robustSearch(PointSpan points, const SearchBox& box, ParamVector& best,
                    std::uint64_t& random, const Settings& options,
                    std::uint64_t* evaluations) {
  std::ostream none(nullptr);
  std::ostream& progress = options.progress != nullptr ? *options.progress : none;
  const Tunables tunables{options.inlierDistance, options.radius};
  CrossScorer scorer(points, box, options, evaluations);
  // Every call's candidates in the widest batches: each batch costs a pass
  // over all the points' cells, and nothing here depends on the width.
  const BatchFitness fitness = [&](const ParamVector* candidates, int count, double* scores) {
    scorer.scoreAll(candidates, count, scores, batchWidth);
  };
  const RobustPlan plan = robustPlan(options.particles, options.iterations);
  // The box's angles hold a quarter turn; the ring is that quarter from the
  // lowest angle on.
  const PeriodicBox ring{box.lower, box.upper, {0.0, 0.0, quarterTurn}};

  std::vector<Found> settled;
  // In parts, keeping the best basins of each, so that a large budget holds
  // no more than a part in memory.
  const CrossProposer proposer(points, box, tunables);
  std::vector<Found> proposed;
  for (int done = 0; done < plan.proposals; done += proposalPart) {
    const std::vector<ParamVector> part =
        proposer.propose(std::min(proposalPart, plan.proposals - done), random);
    for (const Found& f : scoredProposals(part, 2 * tunables.crossRadius, fitness)) {
      proposed.push_back(f);
    }
    proposed = distinctBasins(proposed, proposalsKept, tunables);
  }
  double bestSoFar = 0.0;
  int line = 0;
  auto reportBest = [&](double f) {
    if (line == 0 || f > bestSoFar) bestSoFar = f;
    progress << line++ << " Best global fitness: " << bestSoFar << '\n';
  };
  // The caller hears of each swarm iteration and polish step, with the best
  // fitness so far.
  int step = 0;
  double told = 0.0;
  auto tell = [&](double f) {
    if (options.iterationDone == nullptr) return;
    if (line > 0) f = std::max(bestSoFar, f);
    told = step == 0 ? f : std::max(told, f);
    options.iterationDone(options.iterationContext, ++step, told);
  };
  for (const Found& f : distinctBasins(proposed, proposalBasins, tunables)) {
    if (settled.empty()) reportBest(f.fitness);
    settled.push_back(f);
  }
  for (int s = 0; s < plan.swarms; ++s) {
    const int iterations = plan.iterations + (s < plan.longer ? 1 : 0);
    const std::vector<SwarmMember> members = periodicSwarm(
        ring, fitness, options.particles, iterations, random, [&](double f) {
          progress << '.';
          tell(f);
        });
    const SwarmMember& top = bestMember(members);
    settled.push_back({top.best, top.bestFitness});
    reportBest(top.bestFitness);
  }

  const std::vector<Found> basins = distinctBasins(settled, plan.basins, tunables);
  const Placement place = [&box](const ParamVector& p) {
    return ParamVector{std::max(box.lower[0], std::min(box.upper[0], p[0])),
                       std::max(box.lower[1], std::min(box.upper[1], p[1])),
                       angleOnRing(p[2], box)};
  };
  const ParamVector steps{tunables.inlierDistance, tunables.inlierDistance,
                          tunables.inlierDistance / tunables.crossRadius};
  const long long each = plan.polishBudget / static_cast<long long>(basins.size());
  // Slides by half the inlier distance, which keeps a line's points in
  // reach, and at most slideSteps of them each way.
  const double slide = std::max(tunables.inlierDistance / 2, tunables.crossRadius / slideSteps);
  const std::vector<Found> polished = climbTogether(
      slideAlongLines(basins, slide, tunables.crossRadius, place, fitness), steps, place, each,
      fitness, tell);
  Found winner = basins[0];
  for (const Found& p : polished) {
    if (p.fitness > winner.fitness) winner = p;
    reportBest(winner.fitness);
  }
  progress << '\n';
  best = winner.cross;
  return winner.fitness;
}

}  // namespace morvanta_pso::internal
