#include "swarm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <unordered_map>
#include <vector>

#include "batch_fitness.h"

std::uint64_t randomState = 0;

namespace {
constexpr std::uint64_t lcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t lcgIncrement = 1442695040888963407ULL;
constexpr double twoTo64 = 18446744073709551616.0;
}  // namespace

void seedRandom(std::uint64_t seed) {
  randomState = seed;
  nextUniform();
}

double nextUniform() {
  randomState = randomState * lcgMultiplier + lcgIncrement;
  return static_cast<double>(randomState) / twoTo64;
}

namespace {

double constrictionFactor() {
  const double phi = phi1 + phi2;
  return 2.0 / std::fabs((2.0 - phi) - std::sqrt(phi * phi + phi * (-4.0)));
}

// A new particle at rest somewhere in the box, one draw per dimension; its
// best fitness is set by its first score.
Particle placedParticle(const ParamVector& lower, const ParamVector& upper) {
  const std::size_t n = lower.size();
  Particle p{ParamVector(n, 0.0), 0.0, ParamVector(n, 0.0), ParamVector(n, 0.0)};
  for (std::size_t d = 0; d < n; ++d) {
    const double r = nextUniform();
    p.position[d] = lower[d] * r + upper[d] * (1.0 - r);
    p.bestPosition[d] = p.position[d];
  }
  return p;
}

// The swarm's best at the start; ties keep the lowest index.
void takeStartingBest(const std::vector<Particle>& swarm, ParamVector& globalBest,
                      double& globalBestFitness) {
  globalBestFitness = swarm[0].bestFitness;
  globalBest = swarm[0].bestPosition;
  for (int i = 1; i < swarmSize; ++i) {
    if (swarm[i].bestFitness > globalBestFitness) {
      globalBestFitness = swarm[i].bestFitness;
      globalBest = swarm[i].bestPosition;
    }
  }
}

// A particle's new score: its own best, then the swarm's, each taken only on
// a strict improvement. Says whether the swarm's best moved.
bool takeScore(Particle& p, double f, ParamVector& globalBest, double& globalBestFitness) {
  if (f > p.bestFitness) {
    p.bestFitness = f;
    p.bestPosition = p.position;
  }
  if (f > globalBestFitness) {
    globalBestFitness = f;
    globalBest = p.position;
    return true;
  }
  return false;
}

// A dot for iteration k, and every progressInterval iterations the best so far.
void reportIteration(std::ostream& progress, int k, double globalBestFitness) {
  progress << '.';
  if (k % progressInterval == 0) {
    progress << k << " Best global fitness: " << globalBestFitness << '\n';
  }
}

}  // namespace

double swarmSearchWith(const ParamVector& lower, const ParamVector& upper,
                       ParamVector& best, const Fitness& fitness,
                       std::ostream& progress) {
  const double chi = constrictionFactor();
  const std::size_t n = lower.size();

  std::vector<Particle> swarm;
  swarm.reserve(swarmSize);
  for (int i = 0; i < swarmSize; ++i) {
    Particle p = placedParticle(lower, upper);
    p.bestFitness = fitness(p.position);
    swarm.push_back(std::move(p));
  }
  ParamVector globalBest;
  double globalBestFitness;
  takeStartingBest(swarm, globalBest, globalBestFitness);

  for (int k = 0; k < swarmIterations; ++k) {
    for (Particle& p : swarm) {
      for (std::size_t d = 0; d < n; ++d) {
        const double r1 = nextUniform();
        const double r2 = nextUniform();
        p.velocity[d] = chi * ((p.bestPosition[d] - p.position[d]) * (phi1 * r1) + p.velocity[d] +
                               (globalBest[d] - p.position[d]) * (phi2 * r2));
        p.position[d] = p.position[d] + p.velocity[d];
        if (p.position[d] > upper[d]) {
          p.velocity[d] = -p.velocity[d];
          p.position[d] = upper[d];
        }
        if (lower[d] > p.position[d]) {
          p.velocity[d] = -p.velocity[d];
          p.position[d] = lower[d];
        }
      }
      // A new best takes effect at once: the particles after this one
      // already follow it.
      takeScore(p, fitness(p.position), globalBest, globalBestFitness);
    }
    reportIteration(progress, k, globalBestFitness);
  }
  progress << '\n';

  best = globalBest;
  return globalBestFitness;
}

void moveParticle(const Particle& p, const ParamVector& globalBest, const ParamVector& lower,
                  const ParamVector& upper, double chi, const double* draws,
                  ParamVector& position, ParamVector& velocity) {
  const std::size_t n = p.position.size();
  for (std::size_t d = 0; d < n; ++d) {
    const double r1 = draws[2 * d];
    const double r2 = draws[2 * d + 1];
    double v = chi * ((p.bestPosition[d] - p.position[d]) * (phi1 * r1) + p.velocity[d] +
                      (globalBest[d] - p.position[d]) * (phi2 * r2));
    double x = p.position[d] + v;
    if (x > upper[d]) {
      v = -v;
      x = upper[d];
    }
    if (lower[d] > x) {
      v = -v;
      x = lower[d];
    }
    velocity[d] = v;
    position[d] = x;
  }
}

double swarmSearchBatched(const ParamVector& lower, const ParamVector& upper, ParamVector& best,
                          const BatchFitness& fitness, int width, std::ostream& progress) {
  const double chi = constrictionFactor();
  const std::size_t n = lower.size();
  width = std::max(1, std::min(width, swarmSize));

  std::vector<Particle> swarm;
  swarm.reserve(swarmSize);
  std::vector<ParamVector> starts;
  starts.reserve(swarmSize);
  for (int i = 0; i < swarmSize; ++i) {
    swarm.push_back(placedParticle(lower, upper));
    starts.push_back(swarm.back().position);
  }
  std::vector<double> scores(swarmSize);
  for (int i = 0; i < swarmSize; i += width) {
    fitness(&starts[i], std::min(width, swarmSize - i), &scores[i]);
  }
  for (int i = 0; i < swarmSize; ++i) swarm[i].bestFitness = scores[i];
  ParamVector globalBest;
  double globalBestFitness;
  takeStartingBest(swarm, globalBest, globalBestFitness);

  // The draws do not depend on any score, so all of them can be made first,
  // in the order the particles use them. A request then runs on through the
  // steps (an iteration's particles in order, then the next iteration's), so
  // that it can reach past the end of an iteration.
  const std::size_t drawsPerStep = n * 2;
  std::vector<double> draws(static_cast<std::size_t>(swarmIterations) * swarmSize * drawsPerStep);
  for (double& r : draws) r = nextUniform();
  std::vector<ParamVector> positions(width, ParamVector(n, 0.0));
  std::vector<ParamVector> velocities(width, ParamVector(n, 0.0));
  const int steps = swarmIterations * swarmSize;
  int step = 0;
  while (step < steps) {
    // No particle comes twice in one request, as width <= swarmSize.
    const int count = std::min(width, steps - step);
    for (int j = 0; j < count; ++j) {
      const int s = step + j;
      moveParticle(swarm[s % swarmSize], globalBest, lower, upper, chi, &draws[s * drawsPerStep],
                   positions[j], velocities[j]);
    }
    fitness(positions.data(), count, scores.data());
    for (int j = 0; j < count; ++j) {
      const int particle = step % swarmSize;
      Particle& p = swarm[particle];
      p.position = positions[j];
      p.velocity = velocities[j];
      const bool newBest = takeScore(p, scores[j], globalBest, globalBestFitness);
      if (particle == swarmSize - 1) reportIteration(progress, step / swarmSize, globalBestFitness);
      ++step;
      // On a new best, the rest of this request moved towards the old one.
      if (newBest) break;
    }
  }
  progress << '\n';

  best = globalBest;
  return globalBestFitness;
}

namespace {

// The bits of a cross's three numbers: a score depends on nothing else.
using CrossKey = std::array<std::uint64_t, 3>;

struct CrossKeyHash {
  std::size_t operator()(const CrossKey& k) const {
    return std::hash<std::uint64_t>()(k[0] ^ (k[1] * 0x9E3779B97F4A7C15ULL) ^
                                      (k[2] * 0xC2B2AE3D27D4EB4FULL));
  }
};

CrossKey crossKey(const ParamVector& params) {
  CrossKey key;
  for (std::size_t i = 0; i < key.size(); ++i) std::memcpy(&key[i], &params[i], sizeof(double));
  return key;
}

}  // namespace

double swarmSearch(ParamVector lower, ParamVector upper, ParamVector& best) {
  const FitnessIndex index = buildFitnessIndex(pointSet, lower, upper);
  PointSelection selection;
  // Particles that settle, or stop at a wall, come back to the very same
  // cross; its score is known already.
  std::unordered_map<CrossKey, double, CrossKeyHash> known;
  std::vector<ParamVector> fresh;
  std::vector<int> freshLane;
  return swarmSearchBatched(
      lower, upper, best,
      [&](const ParamVector* candidates, int count, double* scores) {
        fresh.clear();
        freshLane.clear();
        for (int j = 0; j < count; ++j) {
          const auto found = known.find(crossKey(candidates[j]));
          if (found != known.end()) {
            scores[j] = found->second;
          } else {
            fresh.push_back(candidates[j]);
            freshLane.push_back(j);
          }
        }
        if (fresh.empty()) return;
        double freshScores[batchWidth];
        batchFitness(pointSet, index, selection, fresh.data(), static_cast<int>(fresh.size()),
                     freshScores);
        for (std::size_t f = 0; f < fresh.size(); ++f) {
          scores[freshLane[f]] = freshScores[f];
          known.emplace(crossKey(fresh[f]), freshScores[f]);
        }
      },
      batchWidth, std::cerr);
}
