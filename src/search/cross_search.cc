#include "search/cross_search.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "search/cross_scorer.h"
#include "search/swarm.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// Below this many points a share, a thread costs more than it saves (the
// scaling table of doc/performance.md shows where threads start to pay).
constexpr std::size_t pointsPerThread = 12500;

// The caller's iteration callback, where it set one.
IterationDone iterationDoneOf(const Settings& options) {
  if (options.iterationDone == nullptr) return {};
  return [&options](int iteration, double best) {
    options.iterationDone(options.iterationContext, iteration, best);
  };
}

}  // namespace

int threadsFor(std::size_t points, int cpus) {
  const std::size_t useful = std::max<std::size_t>(1, points / pointsPerThread);
  return static_cast<int>(std::min<std::size_t>(useful, static_cast<std::size_t>(std::max(cpus, 1))));
}

int threadsToUse(int asked, std::size_t points, int cpus) {
  const int pays = std::min(threadsFor(points, cpus), ThreadPool::maxThreads);
  return asked > 0 ? std::min(asked, pays) : pays;
}

double searchCrosses(PointSpan points, const SearchBox& box, ParamVector& best,
                     std::uint64_t& random, const Settings& options,
                     std::uint64_t* evaluations) {
  std::ostream none(nullptr);
  std::ostream& progress = options.progress != nullptr ? *options.progress : none;
  CrossScorer scorer(points, box, options, evaluations);
  return swarmSearchBatched(
      box, best,
      [&](const ParamVector* candidates, int count, double* scores) {
        scorer.score(candidates, count, scores);
      },
      scorer.width(), progress, random, SwarmSize{options.particles, options.iterations},
      iterationDoneOf(options));
}

}  // namespace morvanta_pso::internal
