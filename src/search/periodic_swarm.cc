/*
 * Maximises a batch-scored fitness with a constricted particle swarm over dimensions that are
 * either walled or rings. Each round moves all particles, scores their positions in one call, then
 * updates their own bests and the leader that steers the next round. On a ring, differences take
 * the short way round and positions are wrapped; at a wall, particles stop and turn back.
 */
#include "search/periodic_swarm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace morvanta_pso::internal {

namespace {

// The standard constriction (Clerc and Kennedy) with equal pulls: a short
// swarm has to settle within its few iterations, which the default's strong
// pull to a particle's own best does not do.
constexpr double pullOwn = 2.05;
constexpr double pullSwarm = 2.05;

// The pulls must sum to more than 4, or the root's argument goes negative and the result is NaN.
// Here phi is 4.1, the root about 0.640, and the factor 2 / 2.740, about 0.730.
double constriction() {
  const double phi = pullOwn + pullSwarm;
  return 2.0 / std::fabs((2.0 - phi) - std::sqrt(phi * phi + phi * (-4.0)));
}

struct Mover {
  ParamVector position;
  ParamVector velocity;
  ParamVector best;
  double bestFitness;
};

}  // namespace

// The floor counts whole periods from lower, so it also serves x below it: with lower -0.2 and
// period 1.5708, 1.6 is one period up and becomes 0.0292.
double wrapOnto(double x, double lower, double period) {
  double w = x - period * std::floor((x - lower) / period);
  // Rounding can land a hair outside; the ring is half-open.
  if (w >= lower + period) w -= period;
  if (w < lower) w = lower;
  return w;
}

double ringStep(double from, double to, double period) {
  double d = to - from;
  // Takes off the nearest whole number of periods: from 1.5 to -0.1 with period 1.5708, d is -1.6,
  // the floor gives -1, and the step is -0.0292.
  d -= period * std::floor(d / period + 0.5);
  return d;
}

// With iterations to run it needs at least one particle, as the leader is read by index, and
// afterIteration must be callable.
std::vector<SwarmMember> periodicSwarm(const PeriodicBox& box, const BatchFitness& fitness,
                                       int particles, int iterations, std::uint64_t& random,
                                       const std::function<void(double bestFitness)>& afterIteration) {
  const std::size_t n = box.lower.size();
  const double chi = constriction();
  std::vector<Mover> movers(static_cast<std::size_t>(particles));
  std::vector<ParamVector> asked(static_cast<std::size_t>(particles), ParamVector(n, 0.0));
  std::vector<double> scores(static_cast<std::size_t>(particles));
  ParamVector reach(n);
  for (std::size_t d = 0; d < n; ++d) {
    // The most a velocity may be per iteration; half a period already reaches any place on a ring.
    reach[d] = box.period[d] > 0.0 ? box.period[d] * 0.5 : (box.upper[d] - box.lower[d]) * 0.5;
  }
  for (int i = 0; i < particles; ++i) {
    Mover& m = movers[static_cast<std::size_t>(i)];
    m.position.assign(n, 0.0);
    m.velocity.assign(n, 0.0);
    for (std::size_t d = 0; d < n; ++d) {
      const double r = nextUniform(random);
      const double top = box.period[d] > 0.0 ? box.lower[d] + box.period[d] : box.upper[d];
      double x = box.lower[d] * (1.0 - r) + top * r;
      if (box.period[d] > 0.0) x = wrapOnto(x, box.lower[d], box.period[d]);
      m.position[d] = x;
    }
    asked[static_cast<std::size_t>(i)] = m.position;
  }
  fitness(asked.data(), particles, scores.data());
  int leader = 0;
  for (int i = 0; i < particles; ++i) {
    Mover& m = movers[static_cast<std::size_t>(i)];
    m.best = m.position;
    m.bestFitness = scores[static_cast<std::size_t>(i)];
    if (m.bestFitness > movers[static_cast<std::size_t>(leader)].bestFitness) leader = i;
  }

  for (int k = 0; k < iterations; ++k) {
    const ParamVector swarmBest = movers[static_cast<std::size_t>(leader)].best;
    for (int i = 0; i < particles; ++i) {
      Mover& m = movers[static_cast<std::size_t>(i)];
      for (std::size_t d = 0; d < n; ++d) {
        // Two separate statements fix the order of the draws, which keeps a seed's run repeatable.
        const double r1 = nextUniform(random);
        const double r2 = nextUniform(random);
        const bool ring = box.period[d] > 0.0;
        const double toOwn = ring ? ringStep(m.position[d], m.best[d], box.period[d])
                                  : m.best[d] - m.position[d];
        const double toSwarm = ring ? ringStep(m.position[d], swarmBest[d], box.period[d])
                                    : swarmBest[d] - m.position[d];
        double v = chi * (m.velocity[d] + toOwn * (pullOwn * r1) + toSwarm * (pullSwarm * r2));
        v = std::max(-reach[d], std::min(reach[d], v));
        double x = m.position[d] + v;
        if (ring) {
          x = wrapOnto(x, box.lower[d], box.period[d]);
        } else if (x > box.upper[d]) {
          x = box.upper[d];
          // Turned round, the velocity carries the particle inward next time instead of pressing
          // on the wall.
          v = -v;
        } else if (x < box.lower[d]) {
          x = box.lower[d];
          v = -v;
        }
        m.position[d] = x;
        m.velocity[d] = v;
      }
      asked[static_cast<std::size_t>(i)] = m.position;
    }
    fitness(asked.data(), particles, scores.data());
    for (int i = 0; i < particles; ++i) {
      Mover& m = movers[static_cast<std::size_t>(i)];
      const double f = scores[static_cast<std::size_t>(i)];
      // Strictly greater, so an equal score keeps the earlier position.
      if (f > m.bestFitness) {
        m.bestFitness = f;
        m.best = m.position;
      }
    }
    for (int i = 0; i < particles; ++i) {
      if (movers[static_cast<std::size_t>(i)].bestFitness >
          movers[static_cast<std::size_t>(leader)].bestFitness) {
        leader = i;
      }
    }
    afterIteration(movers[static_cast<std::size_t>(leader)].bestFitness);
  }

  std::vector<SwarmMember> members;
  members.reserve(movers.size());
  for (const Mover& m : movers) members.push_back({m.best, m.bestFitness});
  return members;
}

// Needs a non-empty vector, and the reference returned lives only as long as that vector's
// elements.
const SwarmMember& bestMember(const std::vector<SwarmMember>& members) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].bestFitness > members[best].bestFitness) best = i;
  }
  return members[best];
}

}  // namespace morvanta_pso::internal
