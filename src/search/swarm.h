// The random source and the constriction-factor particle swarm search: a
// generic optimiser of any score over any box.
#ifndef MORVANTA_SWARM_H_
#define MORVANTA_SWARM_H_

#include <cstdint>
#include <functional>
#include <ostream>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// The 64-bit linear congruential generator, on a state of the caller's own
// so that searches can run side by side.
// Sets the state to `seed`, then makes one draw and throws it away.
void seedRandom(std::uint64_t& state, std::uint64_t seed);
// Advances the state and returns it scaled to [0, 1]; both ends reachable.
double nextUniform(std::uint64_t& state);

struct Particle {
  ParamVector bestPosition;
  double bestFitness;
  ParamVector position;
  ParamVector velocity;
};

// How many particles a swarm has and how many iterations it moves.
struct SwarmSize {
  int particles = 30;
  int iterations = 200;
};

constexpr double phi1 = 2.8;  // pull towards the particle's own best
constexpr double phi2 = 1.3;  // pull towards the swarm's best
constexpr int progressInterval = 20;

// The score of one position; greater is better.
using Fitness = std::function<double(const ParamVector&)>;
// Scores candidates[0..count-1] into scores[0..count-1].
using BatchFitness = std::function<void(const ParamVector* candidates, int count, double* scores)>;
// Told of each iteration's end: its number (from 1) and the best fitness so far.
using IterationDone = std::function<void(int iteration, double bestFitness)>;

// Maximises `fitness` over the box box.lower[d] <= x[d] <= box.upper[d] (as
// many dimensions as box.lower has), writing progress to `progress`. Fills `best`
// with the best position found and returns its fitness.
// Its draws come from the generator state `random`.
double swarmSearchWith(const SearchBox& box, ParamVector& best,
                       const Fitness& fitness, std::ostream& progress, std::uint64_t& random,
                       const SwarmSize& size = {});

// One particle's step: the new position and velocity from its state, the
// swarm's best and its two draws per dimension (r1 then r2), reflected off
// the walls of the box. The particle itself is left as it is.
void moveParticle(const Particle& p, const ParamVector& globalBest, const SearchBox& box,
                  double chi, const double* draws,
                  ParamVector& position, ParamVector& velocity);

// The same search, with the same draws, positions, bests and progress as
// swarmSearchWith, asking for up to `width` scores at a time. The particles
// of one request move towards the swarm's best as it stood before them;
// when one of them improves on it, those after it are moved again towards
// the new best and asked for afresh, so nothing depends on the width.
// `iterationDone`, where set, hears of each iteration as the progress does.
double swarmSearchBatched(const SearchBox& box, ParamVector& best,
                          const BatchFitness& fitness, int width, std::ostream& progress,
                          std::uint64_t& random, const SwarmSize& size = {},
                          const IterationDone& iterationDone = {});

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SWARM_H_
