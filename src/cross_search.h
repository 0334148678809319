// The program's search: the swarm over the box, scoring each candidate cross
// against the process-wide point set with the exact batched fitness.
#ifndef MORVANTA_CROSS_SEARCH_H_
#define MORVANTA_CROSS_SEARCH_H_

#include <cstdint>
#include <ostream>

#include "cross_model.h"

// Searches the box lower..upper for the cross that scores best against
// `points`, with crossFitnessOf's bits for every candidate, drawing from the
// generator state `random` and writing progress to `progress`. Fills `best`
// and returns its fitness. Holds no state of its own between calls, so
// searches on states of their own can run side by side.
double searchCrosses(const PointSet& points, const ParamVector& lower, const ParamVector& upper,
                     ParamVector& best, std::uint64_t& random, std::ostream& progress);

// The search of the program: against pointSet, drawing from randomState,
// progress on stderr.
double swarmSearch(ParamVector lower, ParamVector upper, ParamVector& best);

#endif  // MORVANTA_CROSS_SEARCH_H_
