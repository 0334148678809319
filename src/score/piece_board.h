// What the pieces of a batch have come to beyond their sums (frontier.h):
// when each was last taken on by a thread, its plan, and how far in file
// order every piece is planned.
//
// A piece's plan has two places to be written in, so that a thread that
// takes over the planning of a piece whose planner has stalled need not
// wait for it: whichever finishes first marks its place done, and that is
// the plan. Both plans give the same sums.
#ifndef MORVANTA_PIECE_BOARD_H_
#define MORVANTA_PIECE_BOARD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "score/piece_plan.h"
#include "threads/futex.h"
#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

class PieceBoard {
 public:
  static constexpr std::size_t none = SIZE_MAX;

  // `pieces` pieces, none taken, none planned. Not while threads use it.
  void reset(std::size_t pieces);

  // The next piece no thread has taken, taken now; none past the last.
  std::size_t takeNext();
  // When piece c was last taken on (monotonicNs()); 0 until it is.
  std::int64_t takenNs(std::size_t c) const {
    return pieces_[c].takenNs.load(std::memory_order_acquire);
  }
  // Takes piece c on again, for a thread that finds it overdue: true for the
  // one thread that moves its time on from `seen`.
  bool takeOver(std::size_t c, std::int64_t seen);

  // A place for a plan of piece c; -1 where its plan is done or both places
  // are being written.
  int takePlace(std::size_t c);
  PiecePlan& place(std::size_t c, int p) { return pieces_[c].plans[p]; }
  // Marks place p of piece c done, and moves the planned pieces on; true
  // for the first of the two.
  bool finishPlan(std::size_t c, int p);

  bool planned(std::size_t c) const { return doneOf(c) != 0; }
  // Piece c's plan, once it is planned.
  const PiecePlan& plan(std::size_t c) const { return pieces_[c].plans[doneOf(c) - 1]; }
  // Returns true once pieces 0 .. c are all planned, false at `deadlineNs`
  // (none when negative) or once stop() holds.
  template <typename Stop>
  bool awaitPlanned(std::size_t c, std::int64_t deadlineNs, Stop&& stop) {
    return planned_.await(c + 1, deadlineNs, stop, watchUntil(deadlineNs));
  }
  void wakeAll() { planned_.wakeAll(); }

 private:
  // The state of a piece's places: bit p is set once place p is taken; the
  // bits from 2 up hold the place done, plus one (0: none yet).
  int doneOf(std::size_t c) const {
    return static_cast<int>(pieces_[c].places.load(std::memory_order_seq_cst) >> 2);
  }

  struct Piece {
    std::atomic<std::int64_t> takenNs{0};
    std::atomic<std::uint32_t> places{0};
    PiecePlan plans[2];
  };
  std::unique_ptr<Piece[]> pieces_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  // The pieces before it are all planned.
  WaitableCount planned_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PIECE_BOARD_H_
