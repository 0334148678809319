// Items 0 .. n-1 of a job, which the threads running it claim one at a time.
// Once every item has been claimed, one still unfinished whose claim is
// overdue (the thread holding it has lost its CPU for a while, say) may be
// claimed again by another thread; the first to finish an item is the one
// whose result counts. So a thread that stalls holds up the others only for
// as long as an item takes, not for as long as it stalls. An item's result
// must be a pure function of the item, so that it does not matter whose
// counts.
#ifndef MORVANTA_CLAIMED_ITEMS_H_
#define MORVANTA_CLAIMED_ITEMS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

class ClaimedItems {
 public:
  static constexpr std::size_t none = SIZE_MAX;

  // n items, none claimed. Not while threads use it. An item is overdue
  // once claimed twice as long ago as the shortest item finished took, or
  // with `byLongest` the longest: for items whose work differs much from
  // one to the next, which the shortest would have taken over at once.
  void reset(std::size_t n, bool byLongest = false);
  std::size_t count() const { return count_; }

  // The next item for the calling thread: the first never claimed; once all
  // have been, the first unfinished one overdue, taken over (and then
  // `takenOver` is set); none once all are finished, or once the items are
  // failed. While every unfinished item is claimed and none is overdue,
  // waits for one to finish or fall overdue.
  std::size_t claim(bool& takenOver);
  // The same, watching for at most `watchNs` before each sleep, where
  // claim() watches until the next item falls overdue (up to a
  // millisecond): for items whose threads are seldom late, where a long
  // watch burns more CPU than it saves in wake-ups.
  std::size_t claim(bool& takenOver, std::int64_t watchNs);
  // An item never claimed, claimed now; none once all have been.
  std::size_t claimFresh();
  // The same, but only an item below `limit`: none once those have been.
  std::size_t claimFreshBelow(std::size_t limit);
  // What claim() would give without waiting: an item never claimed, or one
  // overdue, taken over; else none, whether or not all are finished.
  std::size_t claimNow(bool& takenOver);

  // Marks item i finished, calling publish() first if the calling thread
  // is the first to finish it, so that an item counts as finished only once
  // its result is out. Returns whether the item was the last to finish.
  template <typename Publish>
  bool finish(std::size_t i, Publish&& publish) {
    if (items_[i].finishedIn.exchange(use_, std::memory_order_acq_rel) == use_) return false;
    publish();
    return counted(i);
  }

  bool allFinished() const { return finished_.value() >= count_; }

  // Ends every claim, waiting or to come, with none: a thread has failed.
  void fail();
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  // The first unfinished item overdue, claimed again; none where there is
  // none, with the time the next one falls overdue in `nextOverdueNs` (-1:
  // none is claimed that may).
  std::size_t takeOverdue(std::int64_t& nextOverdueNs);
  // Counts item i finished by the calling thread, the first; true where it
  // was the last.
  bool counted(std::size_t i);

  // An item is not reset with the items: its lines would have to come back
  // from the CPUs that wrote them last. It is finished in the use that
  // reset counts; its claim's times are those of the use that claimed it
  // last. Once all are claimed in this use, all times are of this use but
  // for a thread just between its claim and its stores, which an old time
  // makes overdue at once: taken over, the item is done twice, as it may be
  // anyway.
  // An item to a cache line: items next to each other are claimed by
  // different threads.
  struct alignas(64) Item {
    std::atomic<std::int64_t> firstClaimNs{0};
    std::atomic<std::int64_t> lastClaimNs{0};
    std::atomic<std::uint64_t> finishedIn{0};
  };
  std::unique_ptr<Item[]> items_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  std::uint64_t use_ = 0;
  // Apart: every claim moves one, every finish the other, and a thread
  // that waits for the last item watches the second.
  alignas(64) std::atomic<std::size_t> next_{0};
  alignas(64) WaitableCount finished_;
  // The shortest time an item took from its first claim to its first finish:
  // an item claimed twice that long ago, and a little more, is overdue.
  alignas(64) std::atomic<std::int64_t> shortestNs_{0};
  std::atomic<std::int64_t> longestNs_{0};
  bool byLongest_ = false;
  std::atomic<bool> failed_{false};
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CLAIMED_ITEMS_H_
