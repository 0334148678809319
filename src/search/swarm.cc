#include "search/swarm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace morvanta_pso::internal {

namespace {
constexpr std::uint64_t lcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t lcgIncrement = 1442695040888963407ULL;
constexpr double twoTo64 = 18446744073709551616.0;
}  // namespace

void seedRandom(std::uint64_t& state, std::uint64_t seed) {
  state = seed;
  nextUniform(state);
}

double nextUniform(std::uint64_t& state) {
  state = state * lcgMultiplier + lcgIncrement;
  return static_cast<double>(state) / twoTo64;
}

namespace {

double constrictionFactor() {
  const double phi = phi1 + phi2;
  return 2.0 / std::fabs((2.0 - phi) - std::sqrt(phi * phi + phi * (-4.0)));
}

// A new particle at rest somewhere in the box, one draw per dimension; its
// best fitness is set by its first score.
Particle placedParticle(const SearchBox& box,
                        std::uint64_t& random) {
  const std::size_t n = box.lower.size();
  Particle p{ParamVector(n, 0.0), 0.0, ParamVector(n, 0.0), ParamVector(n, 0.0)};
  for (std::size_t d = 0; d < n; ++d) {
    const double r = nextUniform(random);
    p.position[d] = box.lower[d] * r + box.upper[d] * (1.0 - r);
    p.bestPosition[d] = p.position[d];
  }
  return p;
}

struct Swarm {
  std::vector<Particle> particles;
  ParamVector globalBest;
  double globalBestFitness;
};

// The swarm placed in the box, one draw per dimension for each particle in
// turn, and scored `width` particles at a time; the swarm's best at the
// start, where ties keep the lowest index.
Swarm startSwarm(const SearchBox& box, const BatchFitness& fitness,
                 int width, int swarmSize, std::uint64_t& random) {
  Swarm swarm;
  swarm.particles.reserve(swarmSize);
  std::vector<ParamVector> starts;
  starts.reserve(swarmSize);
  for (int i = 0; i < swarmSize; ++i) {
    swarm.particles.push_back(placedParticle(box, random));
    starts.push_back(swarm.particles.back().position);
  }
  std::vector<double> scores(swarmSize);
  for (int i = 0; i < swarmSize; i += width) {
    fitness(&starts[i], std::min(width, swarmSize - i), &scores[i]);
  }
  for (int i = 0; i < swarmSize; ++i) swarm.particles[i].bestFitness = scores[i];

  swarm.globalBestFitness = swarm.particles[0].bestFitness;
  swarm.globalBest = swarm.particles[0].bestPosition;
  for (int i = 1; i < swarmSize; ++i) {
    if (swarm.particles[i].bestFitness > swarm.globalBestFitness) {
      swarm.globalBestFitness = swarm.particles[i].bestFitness;
      swarm.globalBest = swarm.particles[i].bestPosition;
    }
  }
  return swarm;
}

BatchFitness oneAtATime(const Fitness& fitness) {
  return [&fitness](const ParamVector* candidates, int count, double* scores) {
    for (int j = 0; j < count; ++j) scores[j] = fitness(candidates[j]);
  };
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

// The draws of the steps from one on, made as the search reaches them and
// dropped once it has passed them, so that a long search holds a few
// requests' worth: the same draws, in the same order, as making them all
// first.
class DrawWindow {
 public:
  DrawWindow(std::size_t perStep, std::uint64_t& random) : perStep_(perStep), random_(random) {}

  // The draws of step s, which is not before the last step dropped.
  const double* of(long long s) {
    while (s >= first_ + static_cast<long long>(draws_.size() / perStep_)) {
      for (std::size_t i = 0; i < perStep_; ++i) draws_.push_back(nextUniform(random_));
    }
    return &draws_[static_cast<std::size_t>(s - first_) * perStep_];
  }

  // Forgets the draws of the steps before s.
  void dropBefore(long long s) {
    const long long drop = std::min(s - first_, static_cast<long long>(draws_.size() / perStep_));
    if (drop <= 0) return;
    draws_.erase(draws_.begin(), draws_.begin() + static_cast<std::ptrdiff_t>(drop) * perStep_);
    first_ += drop;
  }

 private:
  std::size_t perStep_;
  std::uint64_t& random_;
  long long first_ = 0;
  std::vector<double> draws_;
};

// A dot for iteration k, and every progressInterval iterations the best so far.
void reportIteration(std::ostream& progress, int k, double globalBestFitness) {
  progress << '.';
  if (k % progressInterval == 0) {
    progress << k << " Best global fitness: " << globalBestFitness << '\n';
  }
}

}  // namespace

void moveParticle(const Particle& p, const ParamVector& globalBest, const SearchBox& box,
                  double chi, const double* draws,
                  ParamVector& position, ParamVector& velocity) {
  const std::size_t n = p.position.size();
  for (std::size_t d = 0; d < n; ++d) {
    const double r1 = draws[2 * d];
    const double r2 = draws[2 * d + 1];
    double v = chi * ((p.bestPosition[d] - p.position[d]) * (phi1 * r1) + p.velocity[d] +
                      (globalBest[d] - p.position[d]) * (phi2 * r2));
    double x = p.position[d] + v;
    if (x > box.upper[d]) {
      v = -v;
      x = box.upper[d];
    }
    if (box.lower[d] > x) {
      v = -v;
      x = box.lower[d];
    }
    velocity[d] = v;
    position[d] = x;
  }
}

double swarmSearchWith(const SearchBox& box, ParamVector& best,
                       const Fitness& fitness, std::ostream& progress, std::uint64_t& random,
                       const SwarmSize& size) {
  const double chi = constrictionFactor();
  const std::size_t n = box.lower.size();
  Swarm swarm = startSwarm(box, oneAtATime(fitness), 1, size.particles, random);

  std::vector<double> draws(n * 2);
  ParamVector position(n, 0.0);
  ParamVector velocity(n, 0.0);
  for (int k = 0; k < size.iterations; ++k) {
    for (Particle& p : swarm.particles) {
      for (double& r : draws) r = nextUniform(random);
      moveParticle(p, swarm.globalBest, box, chi, draws.data(), position, velocity);
      p.position.swap(position);
      p.velocity.swap(velocity);
      // A new best takes effect at once: the particles after this one
      // already follow it.
      takeScore(p, fitness(p.position), swarm.globalBest, swarm.globalBestFitness);
    }
    reportIteration(progress, k, swarm.globalBestFitness);
  }
  progress << '\n';

  best = swarm.globalBest;
  return swarm.globalBestFitness;
}

double swarmSearchBatched(const SearchBox& box, ParamVector& best,
                          const BatchFitness& fitness, int width, std::ostream& progress,
                          std::uint64_t& random, const SwarmSize& size,
                          const IterationDone& iterationDone) {
  const double chi = constrictionFactor();
  const std::size_t n = box.lower.size();
  const int swarmSize = size.particles;
  width = std::max(1, std::min(width, swarmSize));

  Swarm swarm = startSwarm(box, fitness, width, swarmSize, random);
  std::vector<double> scores(width);

  // The draws do not depend on any score, so they can be made ahead of the
  // scores, in the order the particles use them. A request then runs on
  // through the steps (an iteration's particles in order, then the next
  // iteration's), so that it can reach past the end of an iteration.
  DrawWindow draws(n * 2, random);
  std::vector<ParamVector> positions(width, ParamVector(n, 0.0));
  std::vector<ParamVector> velocities(width, ParamVector(n, 0.0));
  const long long steps = static_cast<long long>(size.iterations) * swarmSize;
  long long step = 0;
  while (step < steps) {
    // No particle comes twice in one request, as width <= swarmSize.
    const int count = static_cast<int>(std::min<long long>(width, steps - step));
    draws.dropBefore(step);
    for (int j = 0; j < count; ++j) {
      const long long s = step + j;
      moveParticle(swarm.particles[static_cast<std::size_t>(s % swarmSize)], swarm.globalBest,
                   box, chi, draws.of(s), positions[j], velocities[j]);
    }
    fitness(positions.data(), count, scores.data());
    for (int j = 0; j < count; ++j) {
      const int particle = static_cast<int>(step % swarmSize);
      Particle& p = swarm.particles[particle];
      p.position = positions[j];
      p.velocity = velocities[j];
      const bool newBest = takeScore(p, scores[j], swarm.globalBest, swarm.globalBestFitness);
      if (particle == swarmSize - 1) {
        const int k = static_cast<int>(step / swarmSize);
        reportIteration(progress, k, swarm.globalBestFitness);
        if (iterationDone) iterationDone(k + 1, swarm.globalBestFitness);
      }
      ++step;
      // On a new best, the rest of this request moved towards the old one.
      if (newBest) break;
    }
  }
  progress << '\n';

  best = swarm.globalBest;
  return swarm.globalBestFitness;
}

}  // namespace morvanta_pso::internal
