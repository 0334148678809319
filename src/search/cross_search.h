// The search for a cross: the swarm over the box, scoring each candidate
// cross against the points with the exact batched fitness.
#ifndef MORVANTA_CROSS_SEARCH_H_
#define MORVANTA_CROSS_SEARCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "model/cross_model.h"
#include "search/settings.h"

namespace morvanta_pso::internal {

// Searches `box` for the cross that scores best against `points`, with
// crossFitness's bits for every candidate, drawing from the generator state
// `random` and writing progress to options.progress. Fills `best` and
// returns its fitness. options.threads of 0 takes as many as pay; once
// options.stop is true the search ends at its next batch by throwing
// SearchStopped. Holds no state of its own between calls, so searches on
// states of their own can run side by side.
// The swarm's particles and iterations, the radius and the inlier distance
// come from the options too. Adds the candidates it scored to *evaluations
// where that is not null.
double searchCrosses(PointSpan points, const SearchBox& box, ParamVector& best,
                     std::uint64_t& random, const Settings& options = {},
                     std::uint64_t* evaluations = nullptr);

// The threads a search of `points` uses when it is free to choose, with
// `cpus` to run on: one where the points are too few to share.
int threadsFor(std::size_t points, int cpus);

// The threads a search of `points` with `cpus` to run on uses when asked
// for `asked` (0 or less: as many as pay, threadsFor): an explicit ask is a
// most, never more than pay for the points and the CPUs nor more than a
// pool has (ThreadPool::maxThreads), so that an ask of any size (2^31 - 1)
// starts no more threads than the search can use.
int threadsToUse(int asked, std::size_t points, int cpus);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CROSS_SEARCH_H_
