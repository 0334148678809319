#include "score/piece_board.h"

#include "threads/futex.h"

namespace morvanta_pso::internal {

void PieceBoard::reset(std::size_t pieces) {
  if (room_ < pieces) {
    pieces_.reset(new Piece[pieces]);
    room_ = pieces;
  }
  for (std::size_t c = 0; c < pieces; ++c) {
    pieces_[c].takenNs.store(0, std::memory_order_relaxed);
    pieces_[c].places.store(0, std::memory_order_relaxed);
  }
  count_ = pieces;
  next_.store(0, std::memory_order_relaxed);
  planned_.reset(0);
}

std::size_t PieceBoard::takeNext() {
  const std::size_t c = next_.fetch_add(1, std::memory_order_relaxed);
  if (c >= count_) return none;
  pieces_[c].takenNs.store(monotonicNs(), std::memory_order_release);
  return c;
}

bool PieceBoard::takeOver(std::size_t c, std::int64_t seen) {
  return pieces_[c].takenNs.compare_exchange_strong(seen, monotonicNs(),
                                                    std::memory_order_acq_rel);
}

int PieceBoard::takePlace(std::size_t c) {
  std::atomic<std::uint32_t>& places = pieces_[c].places;
  std::uint32_t state = places.load(std::memory_order_acquire);
  for (;;) {
    if (state >> 2 != 0) return -1;
    const int p = (state & 1) == 0 ? 0 : (state & 2) == 0 ? 1 : -1;
    if (p < 0) return -1;
    if (places.compare_exchange_weak(state, state | 1u << p, std::memory_order_acq_rel)) return p;
  }
}

bool PieceBoard::finishPlan(std::size_t c, int p) {
  std::atomic<std::uint32_t>& places = pieces_[c].places;
  std::uint32_t state = places.load(std::memory_order_relaxed);
  do {
    if (state >> 2 != 0) return false;
  } while (!places.compare_exchange_weak(state, state | static_cast<std::uint32_t>(p + 1) << 2,
                                         std::memory_order_seq_cst));
  // Moves the planned pieces over every piece done, as the frontier moves:
  // a thread that finishes a piece reads the count after its mark, a thread
  // that moves the count reads the mark after its move, so that one of them
  // moves it over the piece.
  std::uint64_t f = planned_.value();
  while (f < count_ && planned(f)) {
    if (planned_.advance(f, f + 1)) ++f;
  }
  return true;
}

}  // namespace morvanta_pso::internal
