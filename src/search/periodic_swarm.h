// A short particle swarm whose dimensions may be periodic: a particle that
// leaves a periodic dimension at one end comes back at the other, instead of
// stopping at a wall, so that a cross's angle, the same after a quarter
// turn, has no end to stick at.
#ifndef MORVANTA_PERIODIC_SWARM_H_
#define MORVANTA_PERIODIC_SWARM_H_

#include <cstdint>
#include <functional>

#include "model/cross_model.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

// The space a periodic swarm covers: dimension d runs from lower[d] to
// upper[d] between walls where period[d] is 0, and from lower[d] to
// lower[d] + period[d] around a ring where it is positive (upper[d] is not
// read there).
struct PeriodicBox {
  ParamVector lower;
  ParamVector upper;
  ParamVector period;
};

// x on the ring of `period` that starts at `lower`: in [lower, lower + period).
double wrapOnto(double x, double lower, double period);

// The shortest way from `from` to `to` on the ring of `period`, in
// [-period / 2, period / 2].
double ringStep(double from, double to, double period);

// A particle's best and where it is: what the swarm hands on.
struct SwarmMember {
  ParamVector best;
  double bestFitness;
};

// Runs a swarm of `particles` for `iterations` over `box`, maximising
// `fitness`, and returns each particle's best. Every position it asks for
// lies in the box (on the ring of a periodic dimension). An iteration moves
// every particle towards its own best and the swarm's best as they stood at
// the iteration's start and asks for all of their scores in one call, so
// the result does not depend on how the scorer splits a call. Its draws
// come from `random`: three per particle to place it, then six per particle
// and iteration. `afterIteration` is called after each iteration's scores,
// with the best fitness of the swarm so far.
std::vector<SwarmMember> periodicSwarm(const PeriodicBox& box, const BatchFitness& fitness,
                                       int particles, int iterations, std::uint64_t& random,
                                       const std::function<void(double best)>& afterIteration);

// The member of greatest fitness, the first of equals.
const SwarmMember& bestMember(const std::vector<SwarmMember>& members);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PERIODIC_SWARM_H_
