// A round of the certified search: the cells it splits, their children,
// and the sweeps of the parents' points that the threads bound, with what
// the threads need to share it, and to know when none of them can still
// read it.
//
// The certified search's words (the scorer's stretches and pieces are its
// own, and other things):
//   cell    a box of centres and a range of angles, split in two halves
//   node    a cell's points as its threads worked them out: the sums of
//           those settled, and its open points in strips
//   strip   one list of a node's open points, in file order, a few
//           thousand at most
//   sweep   one strip of a parent bounded against one of its two children:
//           the unit of a round's work, its sums the child's in sweep order
//   item    a few sweeps, claimed by a thread at a time (ClaimedItems)
//   round   the cells split at once, best first, and their children
//   plan    the heap of cells, the incumbent and the bound (CellPlan): what
//           is ready; the runner, in certified_search.cc: how it runs
#ifndef MORVANTA_SEARCH_ROUND_H_
#define MORVANTA_SEARCH_ROUND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "certify/cell_bound.h"
#include "certify/cell_plan.h"
#include "model/cross_model.h"
#include "threads/claimed_items.h"
#include "threads/first_failure.h"
#include "threads/streamed_array.h"
#include "threads/waitable_count.h"

namespace morvanta_pso::internal::certify {

// A round: the cells it splits, their children and the sweeps the
// threads bound. Rounds take turns in a ring, each keeping its room from
// turn to turn: one is bounded while the one before it is concluded and the
// one after made, and the others wait for the threads that may still be at
// them (a thread that lost its CPU while it held a sweep that another
// then bounded) before they are made anew.
struct Round {
  RoundCells taken;
  // Laid out by the caller's thread (a RoundLayout), read by the others
  // (`childNodes` are the nodes `taken.children` own).
  StreamedArray<Node*> childNodes;
  StreamedArray<Cell> cells;
  StreamedArray<const Node*> parentNodes;
  StreamedArray<Sweep> sweeps;
  StreamedArray<std::size_t> firstSweep;
  std::size_t sweepsOf(std::size_t c) const { return firstSweep[c + 1] - firstSweep[c]; }
  std::vector<SweepSums> sweepSums;
  std::vector<CellFrame> frames;
  std::vector<ChildFound> finished;
  // Per child of more than one sweep: the count of its sweeps finished,
  // and the count at which its last one is; whether its frame is being
  // written (2 * taken.firstId + 1) or published (2 * taken.firstId + 2).
  // Neither is reset from turn to turn (the lines would have to come back
  // from the CPUs that wrote them last): counts run on, and the frame's
  // marks of a turn are above those of the turns before.
  std::unique_ptr<std::atomic<std::size_t>[]> counted;
  StreamedArray<std::size_t> lastCount;
  std::unique_ptr<std::atomic<std::uint64_t>[]> framed;
  std::size_t atomics = 0;
  bool concluded = false;  // its children on the heap, its parents perhaps still read
  // The sweeps, claimed by the threads `sweepsPerItem` at a time; an
  // item whose thread is late is bounded again by another, the first to
  // finish counting.
  std::size_t sweepsPerItem = 1;
  ClaimedItems items;
  // The first failure of a thread.
  FirstFailure failure;
  // The shares run on the round, and those that have left it.
  std::uint64_t entered = 0;
  WaitableCount leftRound;
  std::function<void(int)> job;
  // When the rounds stream: the round's number, none while it is being made;
  // the threads that follow the stream at it; whether the caller waits for
  // them to leave.
  static constexpr std::uint64_t none = ~std::uint64_t(0);
  std::atomic<std::uint64_t> number{none};
  std::atomic<std::uint32_t> inside{0};
  std::atomic<bool> awaited{false};

  // Until no thread can still read the round: once it is closed, those of
  // the stream that were at it have left, and the shares it was run with.
  void awaitLeft();
  // Closes the round; true when no thread is at it any more, so that its
  // parents can go at once.
  bool closeIfLeft();
  // A thread of the stream comes to the round it takes for number `r`; true
  // when the round is that one, open to it until it leaves.
  bool enter(std::uint64_t r);
  void leave();
  // Keeps the first failure of a thread and fails every claim.
  void fail(std::exception_ptr failed);
};

}  // namespace morvanta_pso::internal::certify

#endif  // MORVANTA_SEARCH_ROUND_H_
