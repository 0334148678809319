// What the pieces of a batch have published, and how far in file order the
// estimates of the sums before them are known.
//
// A piece publishes each lane's sum of its own terms as soon as it is scored,
// whatever the pieces before it. The frontier moves over the pieces that
// have, in file order, giving each the estimate of the sums through it: the
// one before's plus its own. Any thread may move it, and several may at
// once: the estimates are the same whoever works them out. The pieces after
// a piece that never publishes (its thread failed) wait for nothing once
// the frontier is failed.
#ifndef MORVANTA_FRONTIER_H_
#define MORVANTA_FRONTIER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "score/batch_lanes.h"
#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

// What a wait on the frontier throws once it is failed: the failure of the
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

  // Publishes piece c's own sums, own[0 .. lanes), and the inliers among
  // its points, and moves the frontier over every piece that has its own.
  // Only the first thread to publish a piece does: false for any other.
  bool publish(std::size_t c, const double* own, const long long* inliers);
  // Whether a thread has begun to publish piece c.
  bool publishing(std::size_t c) const {
    return pieces_[c].state.load(std::memory_order_acquire) != 0;
  }
  // When piece c's own sums were out (monotonicNs()); 0 until they are.
  std::int64_t publishedNs(std::size_t c) const {
    return pieces_[c].state.load(std::memory_order_acquire) == 2
               ? pieces_[c].publishedNs.load(std::memory_order_relaxed)
               : 0;
  }
  // Moves the frontier over every piece that has its own sums, whoever is
  // moving it already: for a thread that finds it stalled behind a piece
  // that has published, its mover having lost its CPU.
  void moveStalled();

  // The pieces before the frontier have their estimates.
  std::size_t position() const { return static_cast<std::size_t>(position_.value()); }
  bool passed(std::size_t c) const { return position() >= c; }
  // When the frontier reached piece c (monotonicNs()), once it has.
  std::int64_t reachedNs(std::size_t c) const {
    return c == 0 ? resetNs_ : pieces_[c - 1].passedNs.load(std::memory_order_relaxed);
  }

  // Returns true once the frontier is at c or beyond, false at `deadlineNs`
  // (none when negative); throws FrontierFailed once the frontier is failed.
  bool await(std::size_t c, std::int64_t deadlineNs = -1) const;

  // Lane's inliers among piece c's points, once it has published.
  long long inliers(std::size_t c, int lane) const { return pieces_[c].inliers[lane]; }

  // The estimate of each lane's sum through piece c, known once the
  // frontier is past c.
  double through(std::size_t c, int lane) const {
    return pieces_[c].through[lane].load(std::memory_order_relaxed);
  }

  // Adds to sums[0 .. lanes) what the pieces before c have published so
  // far: the estimate through the last one that has it, and the own sums of
  // those after it that have them.
  KnownBefore sumBefore(std::size_t c, double* sums) const;

  // Releases every thread waiting in await(), and every later one, with
  // FrontierFailed.
  void fail();
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  // Moves the frontier over every piece that has its own sums, unless
  // another thread is at it, which then looks again once it is done.
  void advance();
  void moveOver(std::uint64_t f);

  struct alignas(64) Piece {
    std::atomic<int> state{0};  // 1: own being written; 2: own
    double own[batchWidth];
    long long inliers[batchWidth];
    // Written by every thread that moves the frontier over the piece, all
    // with the same numbers.
    std::atomic<double> through[batchWidth];
    std::atomic<std::int64_t> publishedNs{0};
    std::atomic<std::int64_t> passedNs{0};
  };
  std::unique_ptr<Piece[]> pieces_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  int lanes_ = 0;
  std::int64_t resetNs_ = 0;
  mutable WaitableCount position_;
  // Held by the thread moving the frontier, so that publishers do not all
  // work the same estimates out at once.
  std::atomic<bool> advancing_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FRONTIER_H_
