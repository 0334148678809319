#include "search/cross_scorer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "search/cross_search.h"
#include "threads/address_space.h"
#include "threads/cpu_count.h"

namespace morvanta_pso::internal {

namespace {

// How many particles one batch scores (the result is the same for every
// width). Alone, a thread does best with 16: wider batches halve the passes
// over the points but pick more of them, for the union of more discs, which
// costs more than it saves at 30. Threads share the widest batches, which
// the swarm's own order allows: 30, one iteration, halving the in-order
// additions that no thread count can overlap.
constexpr int singleThreadWidth = 16;

// What threads take beyond what the one thread does, at most, with room to
// spare: a worker's stack and its own room, and the pieces' plans.
constexpr std::uint64_t roomPerThread = std::uint64_t{1} << 20;
constexpr std::uint64_t planRoomPerPoint = 2;
// What the one thread still takes once the search has begun: the points it
// picks, 4 bytes each, and the grid, made once the threads are there, 2.
constexpr std::uint64_t selectionRoomPerPoint = 4 + 2;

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

std::size_t CrossKeyHash::operator()(const CrossKey& k) const {
  return std::hash<std::uint64_t>()(k[0] ^ (k[1] * 0x9E3779B97F4A7C15ULL) ^
                                    (k[2] * 0xC2B2AE3D27D4EB4FULL));
}

CrossKey crossKey(const ParamVector& params) {
  CrossKey key;
  for (std::size_t i = 0; i < key.size(); ++i) std::memcpy(&key[i], &params[i], sizeof(double));
  return key;
}

CrossScorer::CrossScorer(PointSpan points, const SearchBox& box, const Settings& options,
                         std::uint64_t* evaluations)
    : points_(points),
      stop_(options.stop),
      evaluations_(evaluations) {
  // Every score is the same bits on any number of threads, so a run that
  // fits on one CPU writes the same bytes on all of them.
  const int threads = threadsTheRoomAllows(
      options.threads > 0 ? options.threads : threadsFor(points.size(), usableCpus()),
      points.size());
  if (threads > 1) {
    try {
      pool_.reset(new ThreadPool(threads));
      scratch_.reset(new ParallelScratch);
      choice_ = ThreadChoice(pool_->size());
    } catch (const std::bad_alloc&) {
      oneThread();
    }
  }
  // The grid after the pool, whose threads go over the points with it.
  grid_ = buildPointGrid(points, box.lower, box.upper,
                         Tunables{options.inlierDistance, options.radius}, pool_.get());
}

void CrossScorer::oneThread() {
  pool_.reset();
  scratch_.reset();
}

int CrossScorer::width() const { return pool_ != nullptr ? batchWidth : singleThreadWidth; }

void CrossScorer::score(const ParamVector* candidates, int count, double* scores) {
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw SearchStopped();
  fresh_.clear();
  freshLane_.clear();
  for (int j = 0; j < count; ++j) {
    const auto found = known_.find(crossKey(candidates[j]));
    if (found != known_.end()) {
      scores[j] = found->second;
    } else {
      fresh_.push_back(candidates[j]);
      freshLane_.push_back(j);
    }
  }
  if (fresh_.empty()) return;
  double freshScores[batchWidth];
  const int fresh = static_cast<int>(fresh_.size());
  if (pool_ != nullptr) {
    try {
      choice_.run(fresh, [&](int threads) {
        if (threads > 1) {
          batchFitnessParallel(points_, grid_, *scratch_, *pool_, fresh_.data(), fresh,
                               freshScores, threads);
        } else {
          batchFitness(points_, grid_, selection_, fresh_.data(), fresh, freshScores);
        }
      });
    } catch (const std::bad_alloc&) {
      oneThread();
    }
  }
  if (pool_ == nullptr) {
    batchFitness(points_, grid_, selection_, fresh_.data(), fresh, freshScores);
  }
  if (evaluations_ != nullptr) *evaluations_ += fresh_.size();
  for (std::size_t f = 0; f < fresh_.size(); ++f) {
    scores[freshLane_[f]] = freshScores[f];
    known_.emplace(crossKey(fresh_[f]), freshScores[f]);
  }
}

void CrossScorer::scoreAll(const ParamVector* candidates, int count, double* scores, int w) {
  // Each cross once, so that what is scored afresh does not depend on `w`:
  // a cross twice in one call of score() would be scored twice.
  std::unordered_map<CrossKey, int, CrossKeyHash> first;
  std::vector<ParamVector> distinct;
  std::vector<int> slot(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    const auto found = first.emplace(crossKey(candidates[j]), static_cast<int>(distinct.size()));
    if (found.second) distinct.push_back(candidates[j]);
    slot[static_cast<std::size_t>(j)] = found.first->second;
  }
  std::vector<double> distinctScores(distinct.size());
  const int n = static_cast<int>(distinct.size());
  for (int i = 0; i < n; i += w) {
    score(distinct.data() + i, std::min(w, n - i), distinctScores.data() + i);
  }
  for (int j = 0; j < count; ++j) {
    scores[j] = distinctScores[static_cast<std::size_t>(slot[static_cast<std::size_t>(j)])];
  }
}

}  // namespace morvanta_pso::internal
