#include "search/cross_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "score/batch_fitness.h"
#include "threads/address_space.h"
#include "threads/cpu_count.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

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

// Below this many points a share, a thread costs more than it saves; 30 000
// points took 0.09 s on two threads, against 0.15 s on one.
constexpr std::size_t pointsPerThread = 12500;

// How many particles one batch scores (the result is the same for every
// width). Alone, a thread does best with 16: wider batches halve the passes
// over the points but pick more of them, for the union of more discs, and
// 20k points took 12 % longer at 30. Threads share the widest batches, which
// the swarm's own order allows: 30, one iteration, halving the in-order
// additions that no thread count can overlap.
constexpr int singleThreadWidth = 16;

// What threads take beyond what the one thread does, at most, with room to
// spare: a worker's stack and its own room, and the pieces' plans.
constexpr std::uint64_t roomPerThread = std::uint64_t{1} << 20;
constexpr std::uint64_t planRoomPerPoint = 2;
// What the one thread still takes once the search has begun: the points it
// picks, 4 bytes each.
constexpr std::uint64_t selectionRoomPerPoint = 4;

// Under an address-space limit, the most of `threads` that leave the room
// the one thread would need: a run that fits on one CPU fits on all.
int threadsTheRoomAllows(int threads, std::size_t points) {
  if (threads <= 1) return threads;
  const std::uint64_t left = addressSpaceLeft();
  if (left == UINT64_MAX) return threads;
  const std::uint64_t needed = (planRoomPerPoint + selectionRoomPerPoint) * points;
  if (left <= needed + roomPerThread) return 1;
  const std::uint64_t room = (left - needed) / roomPerThread;
  return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), room));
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
                     std::uint64_t& random, const SearchOptions& options) {
  const ParamVector& lower = box.lower;
  const ParamVector& upper = box.upper;
  std::ostream none(nullptr);
  std::ostream& progress = options.progress != nullptr ? *options.progress : none;
  const PointGrid grid = buildPointGrid(points, lower, upper);
  const int threads = threadsTheRoomAllows(
      options.threads > 0 ? options.threads : threadsFor(points.size(), usableCpus()),
      points.size());
  // The threads and their room. Where memory is short for them, the search
  // goes on with the one thread, in the room they give back: every score is
  // the same either way, so the run writes the same bytes on any number of
  // CPUs if it fits on one.
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<ParallelScratch> scratch;
  auto oneThread = [&] {
    pool.reset();
    scratch.reset();
  };
  if (threads > 1) {
    try {
      pool.reset(new ThreadPool(threads));
      scratch.reset(new ParallelScratch);
    } catch (const std::bad_alloc&) {
      oneThread();
    }
  }
  PointSelection selection;
  // Particles that settle, or stop at a wall, come back to the very same
  // cross; its score is known already.
  std::unordered_map<CrossKey, double, CrossKeyHash> known;
  std::vector<ParamVector> fresh;
  std::vector<int> freshLane;
  return swarmSearchBatched(
      lower, upper, best,
      [&](const ParamVector* candidates, int count, double* scores) {
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
          throw SearchStopped();
        }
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
        if (pool != nullptr) {
          try {
            batchFitnessParallel(points, grid, *scratch, *pool, fresh.data(),
                                 static_cast<int>(fresh.size()), freshScores);
          } catch (const std::bad_alloc&) {
            oneThread();
          }
        }
        if (pool == nullptr) {
          batchFitness(points, grid, selection, fresh.data(), static_cast<int>(fresh.size()),
                       freshScores);
        }
        for (std::size_t f = 0; f < fresh.size(); ++f) {
          scores[freshLane[f]] = freshScores[f];
          known.emplace(crossKey(fresh[f]), freshScores[f]);
        }
      },
      pool != nullptr ? batchWidth : singleThreadWidth, progress, random);
}

Cross searchCrossAt(PointSpan points, std::int64_t second, const SearchOptions& options) {
  // The seed's bits are those of the second, sign-extended to 64 bits.
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(second));
  ParamVector best(3, 0.0);
  const double fitness = searchCrosses(points, crossSearchBox(), best, random, options);
  return Cross{best[0], best[1], best[2], fitness};
}

}  // namespace morvanta_pso::internal
