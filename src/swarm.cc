#include "swarm.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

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

double swarmSearchWith(const ParamVector& lower, const ParamVector& upper,
                       ParamVector& best, const Fitness& fitness,
                       std::ostream& progress) {
  const double phi = phi1 + phi2;
  const double chi = 2.0 / std::fabs((2.0 - phi) - std::sqrt(phi * phi + phi * (-4.0)));
  const std::size_t n = lower.size();

  std::vector<Particle> swarm;
  swarm.reserve(swarmSize);
  for (int i = 0; i < swarmSize; ++i) {
    Particle p{ParamVector(n, 0.0), 0.0, ParamVector(n, 0.0), ParamVector(n, 0.0)};
    for (std::size_t d = 0; d < n; ++d) {
      const double r = nextUniform();
      p.position[d] = lower[d] * r + upper[d] * (1.0 - r);
      p.bestPosition[d] = p.position[d];
      p.velocity[d] = 0.0;
    }
    p.bestFitness = fitness(p.position);
    swarm.push_back(std::move(p));
  }

  // Ties keep the lowest index.
  double globalBestFitness = swarm[0].bestFitness;
  ParamVector globalBest = swarm[0].bestPosition;
  for (int i = 1; i < swarmSize; ++i) {
    if (swarm[i].bestFitness > globalBestFitness) {
      globalBestFitness = swarm[i].bestFitness;
      globalBest = swarm[i].bestPosition;
    }
  }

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
      const double f = fitness(p.position);
      if (f > p.bestFitness) {
        p.bestFitness = f;
        p.bestPosition = p.position;
      }
      // Takes effect at once: the particles after this one already follow it.
      if (f > globalBestFitness) {
        globalBestFitness = f;
        globalBest = p.position;
      }
    }
    progress << '.';
    if (k % progressInterval == 0) {
      progress << k << " Best global fitness: " << globalBestFitness << '\n';
    }
  }
  progress << '\n';

  best = globalBest;
  return globalBestFitness;
}

double swarmSearch(ParamVector lower, ParamVector upper, ParamVector& best) {
  return swarmSearchWith(lower, upper, best, crossFitness, std::cerr);
}
