// What the pieces of a batch have published, and how far in file order the
// estimates of the sums before them are known.
//
// A piece publishes each lane's sum of its own terms as soon as it is scored,
// whatever the pieces before it. The frontier moves over the pieces that
// have, in file order, giving each the estimate of the sums through it: the
// one before's plus its own. The pieces after a piece that never publishes
// (its thread failed) wait for nothing once the frontier is failed.
#ifndef MORVANTA_FRONTIER_H_
#define MORVANTA_FRONTIER_H_

#include <atomic>
#include <cstddef>
#include <memory>

#include "score/batch_lanes.h"

namespace morvanta_pso::internal {

// What await() throws once the frontier is failed: the failure of the
// thread that failed is the one told.
struct FrontierFailed {};

// How much of the pieces before one is known: `known` pieces have
// published, `unknown` not yet.
struct KnownBefore {
  std::size_t known;
  std::size_t unknown;
};

class Frontier {
 public:
  // Room for `pieces` pieces of `lanes` lanes, none published, not failed.
  // Not while threads use the frontier.
  void reset(std::size_t pieces, int lanes);

  // Publishes piece c's own sums, own[0 .. lanes), and moves the frontier
  // over every piece that has its own. Once for each piece.
  void publish(std::size_t c, const double* own);

  // The pieces before the frontier have their estimates.
  std::size_t position() const { return frontier_.load(std::memory_order_acquire); }
  bool passed(std::size_t c) const { return position() >= c; }

  // Returns once the frontier is at c or beyond; throws FrontierFailed once
  // the frontier is failed.
  void await(std::size_t c) const;

  // The estimate of each lane's sum through piece c, known once the
  // frontier is past c.
  const double* through(std::size_t c) const { return pieces_[c].through; }

  // Adds to sums[0 .. lanes) what the pieces before c have published so
  // far: the estimate through the last one that has it, and the own sums of
  // those after it that have them.
  KnownBefore sumBefore(std::size_t c, double* sums) const;

  // Releases every thread waiting in await(), and every later one, with
  // FrontierFailed.
  void fail() { failed_.store(true, std::memory_order_relaxed); }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void advance();

  struct alignas(64) Piece {
    std::atomic<int> known{0};  // 1: own; 2: also through
    double own[batchWidth];
    double through[batchWidth];
  };
  std::unique_ptr<Piece[]> pieces_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  int lanes_ = 0;
  std::atomic<std::size_t> frontier_{0};
  // Held by the one thread moving the frontier.
  std::atomic<bool> advancing_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FRONTIER_H_
