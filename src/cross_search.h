// The program's search: the swarm over the box, scoring each candidate cross
// against the process-wide point set with the exact batched fitness.
#ifndef MORVANTA_CROSS_SEARCH_H_
#define MORVANTA_CROSS_SEARCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>

#include "cross_model.h"

struct SearchOptions {
  // How many threads score; 0 takes as many as pay for the points and the
  // CPUs the process may run on. Results are the same bits for any count.
  int threads = 0;
  // Once this is true, the search ends at its next batch by throwing
  // SearchStopped.
  const std::atomic<bool>* stop = nullptr;
};

struct SearchStopped : std::exception {
  const char* what() const noexcept override { return "search stopped"; }
};

// Searches the box lower..upper for the cross that scores best against
// `points`, with crossFitnessOf's bits for every candidate, drawing from the
// generator state `random` and writing progress to `progress`. Fills `best`
// and returns its fitness. Holds no state of its own between calls, so
// searches on states of their own can run side by side.
double searchCrosses(const PointSet& points, const ParamVector& lower, const ParamVector& upper,
                     ParamVector& best, std::uint64_t& random, std::ostream& progress,
                     const SearchOptions& options = {});

// The threads a search of `points` uses when it is free to choose, with
// `cpus` to run on: one where the points are too few to share.
int threadsFor(std::size_t points, int cpus);

// The search of the program: against pointSet, drawing from randomState,
// progress on stderr.
double swarmSearch(ParamVector lower, ParamVector upper, ParamVector& best);

#endif  // MORVANTA_CROSS_SEARCH_H_
