// The exact scorer of a search: candidate crosses scored with crossFitness's
// bits through the batched passes, on threads where they pay, with the
// scores of crosses already asked for kept.
#ifndef MORVANTA_CROSS_SCORER_H_
#define MORVANTA_CROSS_SCORER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "model/cross_model.h"
#include "search/settings.h"
#include "score/batch_fitness.h"
#include "threads/thread_choice.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

// The bits of a cross's three numbers: a score depends on nothing else.
using CrossKey = std::array<std::uint64_t, 3>;

struct CrossKeyHash {
  std::size_t operator()(const CrossKey& k) const;
};

CrossKey crossKey(const ParamVector& params);

// Scores candidates against the points of one search. A score is the same
// bits whatever the threads and however the candidates are grouped into
// calls, so a search may group them as it likes.
class CrossScorer {
 public:
  // options.threads of 0 takes as many as pay; options.stop and the
  // tunables come from the options too. Adds the candidates it scores afresh
  // to *evaluations where that is not null.
  CrossScorer(PointSpan points, const SearchBox& box, const Settings& options,
              std::uint64_t* evaluations);
  CrossScorer(const CrossScorer&) = delete;
  CrossScorer& operator=(const CrossScorer&) = delete;

  // The most candidates one call of score() is best given: wider calls
  // pay on threads, narrower ones alone.
  int width() const;

  // Writes the score of candidates[j] to scores[j], j < count (count <=
  // batchWidth). Throws SearchStopped once options.stop is set.
  void score(const ParamVector* candidates, int count, double* scores);

  // The same for any count, each distinct cross once, in calls of `w`
  // candidates (up to batchWidth): what it scores afresh is the same for
  // every `w`.
  void scoreAll(const ParamVector* candidates, int count, double* scores, int w);

 private:
  void oneThread();

  PointSpan points_;
  const std::atomic<bool>* stop_;
  std::uint64_t* evaluations_;
  PointGrid grid_;
  // The threads and their room; where memory runs short for them, the
  // scorer goes on with the one thread, in the room they give back.
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<ParallelScratch> scratch_;
  // How many of them the next batch takes, from the times batches take.
  ThreadChoice choice_{1};
  PointSelection selection_;
  // Particles that settle, or stop at a wall, come back to the very same
  // cross; its score is known already.
  std::unordered_map<CrossKey, double, CrossKeyHash> known_;
  std::vector<ParamVector> fresh_;
  std::vector<int> freshLane_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CROSS_SCORER_H_
