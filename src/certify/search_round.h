// A round of the certified search: the cells it splits, their children,
// and the stretches of the parents' points that the threads bound, with what
// the threads need to share it, and to know when none of them can still
// read it.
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
#include "model/cross_model.h"
#include "threads/claimed_items.h"
#include "threads/first_failure.h"
#include "threads/streamed_array.h"
#include "threads/waitable_count.h"

// The certified search's own: the scorer has stretches of its own.
namespace morvanta_pso::internal::certify {

// A cell's points, as its threads work them out: its open points, in file
// order, in pieces of a stretch at most, each the list of the stretch of the
// parent's points that kept them (those of few points joined), so that a
// child takes the lists of its stretches whole.
struct Node {
  SettledSums sums;
  std::vector<std::vector<std::uint32_t>> open;
};
using NodePtr = std::unique_ptr<Node>;

// One piece of a parent's open points against one child.
struct Stretch {
  std::uint32_t child;
  std::uint32_t piece;
};

// A round: the cells it splits, their children and the stretches the
// threads bound. Rounds take turns in a ring, each keeping its room from
// turn to turn: one is bounded while the one before it is concluded and the
// one after made, and the others wait for the threads that may still be at
// them (a thread that lost its CPU while it held a stretch that another
// then bounded) before they are made anew.
struct Round {
  // Kept until the round is made anew: a late thread may still read their
  // open points.
  std::vector<NodePtr> parents;
  std::vector<NodePtr> children;
  // Laid out by the caller's thread, read by the others (`childNodes` are
  // the nodes `children` own; a parent's two children come one after the
  // other, so that child c's parent is parentNodes[c / 2]).
  StreamedArray<Node*> childNodes;
  StreamedArray<Cell> cells;
  StreamedArray<const Node*> parentNodes;
  StreamedArray<Stretch> stretches;
  StreamedArray<std::size_t> firstStretch;
  std::size_t stretchesOf(std::size_t c) const { return firstStretch[c + 1] - firstStretch[c]; }
  std::vector<StretchSums> stretchSums;
  std::vector<CellFrame> frames;
  // What the thread that finishes a child finds of it.
  // A line each: children next to each other are finished by different
  // threads.
  struct alignas(64) Finished {
    double least;
    double atCentre;  // the guide cost at its centre
    ParamVector centre;
    std::size_t open;
    std::size_t pieces;
  };
  std::vector<Finished> finished;
  // Per child of more than one stretch: the count of its stretches
  // finished, and the count at which its last one is; whether its frame is
  // being written (2 * firstId + 1) or published (2 * firstId + 2). Neither
  // is reset from turn to turn (the lines would have to come back from the
  // CPUs that wrote them last): counts run on, and the frame's marks of a
  // turn are above those of the turns before.
  std::unique_ptr<std::atomic<std::size_t>[]> counted;
  StreamedArray<std::size_t> lastCount;
  std::unique_ptr<std::atomic<std::uint64_t>[]> framed;
  std::size_t atomics = 0;
  std::uint64_t firstId = 0;
  std::uint64_t visits = 0;
  std::size_t popped = 0;  // cells taken off the heap, those too small to halve among them
  bool concluded = false;   // its children on the heap, its parents perhaps still read
  // The stretches, claimed by the threads `stretchesPerItem` at a time; an
  // item whose thread is late is bounded again by another, the first to
  // finish counting.
  std::size_t stretchesPerItem = 1;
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
