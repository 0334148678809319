#include "score/frontier.h"

#include <algorithm>
#include <thread>

namespace morvanta_pso::internal {

void Frontier::reset(std::size_t pieces, int lanes) {
  if (room_ < pieces) {
    pieces_.reset(new Piece[pieces]);
    room_ = pieces;
  }
  for (std::size_t c = 0; c < pieces; ++c) pieces_[c].known.store(0, std::memory_order_relaxed);
  count_ = pieces;
  lanes_ = lanes;
  frontier_.store(0, std::memory_order_relaxed);
  advancing_.store(false, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
}

void Frontier::publish(std::size_t c, const double* own) {
  Piece& mine = pieces_[c];
  std::copy(own, own + lanes_, mine.own);
  mine.known.store(1, std::memory_order_seq_cst);
  advance();
}

// One thread at a time moves the frontier; one that finds another at it
// leaves its piece to that one, which looks again once it is done. (The
// sequentially consistent order of the two stores and two loads makes sure
// that one of them sees the other's.)
void Frontier::advance() {
  for (;;) {
    if (advancing_.exchange(true, std::memory_order_seq_cst)) return;
    std::size_t f = frontier_.load(std::memory_order_relaxed);
    for (; f < count_ && pieces_[f].known.load(std::memory_order_acquire) != 0; ++f) {
      Piece& piece = pieces_[f];
      for (int lane = 0; lane < lanes_; ++lane) {
        const double before = f > 0 ? pieces_[f - 1].through[lane] : 0.0;
        piece.through[lane] = before + piece.own[lane];
      }
      piece.known.store(2, std::memory_order_release);
    }
    frontier_.store(f, std::memory_order_release);
    advancing_.store(false, std::memory_order_seq_cst);
    if (f >= count_ || pieces_[f].known.load(std::memory_order_seq_cst) == 0) return;
  }
}

// Spins a little, then gives the CPU up, so that more threads than CPUs
// still make progress.
void Frontier::await(std::size_t c) const {
  for (int spins = 0; frontier_.load(std::memory_order_acquire) < c; ++spins) {
    if (failed()) throw FrontierFailed();
    if (spins >= 64) std::this_thread::yield();
  }
}

KnownBefore Frontier::sumBefore(std::size_t c, double* sums) const {
  KnownBefore before{0, 0};
  for (std::size_t i = c; i-- > 0;) {
    const Piece& earlier = pieces_[i];
    const int known = earlier.known.load(std::memory_order_acquire);
    if (known == 0) {
      ++before.unknown;
      continue;
    }
    const double* published = known == 2 ? earlier.through : earlier.own;
    for (int lane = 0; lane < lanes_; ++lane) sums[lane] += published[lane];
    if (known == 2) {
      before.known += i + 1;
      break;
    }
    ++before.known;
  }
  return before;
}

}  // namespace morvanta_pso::internal
