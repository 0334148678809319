#include "score/frontier.h"

#include <algorithm>

#include "threads/futex.h"

namespace morvanta_pso::internal {

void Frontier::reset(std::size_t pieces, int lanes) {
  if (room_ < pieces) {
    pieces_.reset(new Piece[pieces]);
    room_ = pieces;
  }
  for (std::size_t c = 0; c < pieces; ++c) pieces_[c].state.store(0, std::memory_order_relaxed);
  count_ = pieces;
  lanes_ = lanes;
  resetNs_ = monotonicNs();
  position_.reset(0);
  advancing_.store(false, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
}

bool Frontier::publish(std::size_t c, const double* own, const long long* inliers) {
  Piece& mine = pieces_[c];
  int unpublished = 0;
  if (!mine.state.compare_exchange_strong(unpublished, 1, std::memory_order_acquire)) return false;
  std::copy(own, own + lanes_, mine.own);
  std::copy(inliers, inliers + lanes_, mine.inliers);
  mine.publishedNs.store(monotonicNs(), std::memory_order_relaxed);
  mine.state.store(2, std::memory_order_seq_cst);
  advance();
  return true;
}

// One thread at a time moves the frontier; one that finds another at it
// leaves its piece to that one, which looks again once it is done. (The
// sequentially consistent order of the two stores and two loads makes sure
// that one of them sees the other's.) Should the one at it stall, a thread
// that waits moves the frontier itself (moveStalled): the estimates are the
// same whoever works them out.
void Frontier::advance() {
  for (;;) {
    if (advancing_.exchange(true, std::memory_order_seq_cst)) return;
    std::uint64_t f = position_.value();
    moveOver(f);
    advancing_.store(false, std::memory_order_seq_cst);
    f = position_.value();
    if (f >= count_ || pieces_[f].state.load(std::memory_order_seq_cst) != 2) return;
  }
}

void Frontier::moveStalled() { moveOver(position_.value()); }

void Frontier::moveOver(std::uint64_t f) {
  while (f < count_) {
    Piece& piece = pieces_[f];
    if (piece.state.load(std::memory_order_seq_cst) != 2) return;
    for (int lane = 0; lane < lanes_; ++lane) {
      const double before = f > 0 ? pieces_[f - 1].through[lane].load(std::memory_order_relaxed) : 0.0;
      piece.through[lane].store(before + piece.own[lane], std::memory_order_relaxed);
    }
    piece.passedNs.store(monotonicNs(), std::memory_order_relaxed);
    // On failure, f holds where another mover has taken the frontier.
    if (position_.advance(f, f + 1)) ++f;
  }
}

bool Frontier::await(std::size_t c, std::int64_t deadlineNs) const {
  const bool reached =
      position_.await(c, deadlineNs, [this] { return failed(); }, watchUntil(deadlineNs));
  if (!reached && failed()) throw FrontierFailed();
  return reached;
}

KnownBefore Frontier::sumBefore(std::size_t c, double* sums) const {
  KnownBefore before{0, 0};
  const std::size_t passed = position();
  for (std::size_t i = c; i-- > 0;) {
    if (i < passed) {
      for (int lane = 0; lane < lanes_; ++lane) sums[lane] += through(i, lane);
      before.known += i + 1;
      break;
    }
    const Piece& earlier = pieces_[i];
    if (earlier.state.load(std::memory_order_acquire) != 2) {
      ++before.unknown;
      continue;
    }
    for (int lane = 0; lane < lanes_; ++lane) sums[lane] += earlier.own[lane];
    ++before.known;
  }
  return before;
}

void Frontier::fail() {
  failed_.store(true, std::memory_order_seq_cst);
  position_.wakeAll();
}

}  // namespace morvanta_pso::internal
