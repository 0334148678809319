#include "threads/claimed_items.h"

#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// Beyond twice the shortest item, what a claim is allowed before it is
// overdue: a wake-up or two of a thread that waited.
constexpr std::int64_t overdueMarginNs = 2 * spinNs;

}  // namespace

void ClaimedItems::reset(std::size_t n, bool byLongest) {
  if (room_ < n) {
    items_.reset(new Item[n]);
    room_ = n;
  }
  ++use_;
  count_ = n;
  next_.store(0, std::memory_order_relaxed);
  finished_.reset(0);
  shortestNs_.store(0, std::memory_order_relaxed);
  longestNs_.store(0, std::memory_order_relaxed);
  byLongest_ = byLongest;
  failed_.store(false, std::memory_order_relaxed);
}

std::size_t ClaimedItems::claimFresh() {
  // Looking first spares the counter a write from threads that come back after the last item has
  // gone.
  if (next_.load(std::memory_order_relaxed) >= count_) return none;
  const std::size_t fresh = next_.fetch_add(1, std::memory_order_relaxed);
  if (fresh >= count_) return none;
  const std::int64_t now = monotonicNs();
  items_[fresh].firstClaimNs.store(now, std::memory_order_relaxed);
  items_[fresh].lastClaimNs.store(now, std::memory_order_release);
  return fresh;
}

std::size_t ClaimedItems::claimFreshBelow(std::size_t limit) {
  const std::size_t end = limit < count_ ? limit : count_;
  std::size_t fresh = next_.load(std::memory_order_relaxed);
  do {
    if (fresh >= end) return none;
  } while (!next_.compare_exchange_weak(fresh, fresh + 1, std::memory_order_relaxed));
  const std::int64_t now = monotonicNs();
  items_[fresh].firstClaimNs.store(now, std::memory_order_relaxed);
  items_[fresh].lastClaimNs.store(now, std::memory_order_release);
  return fresh;
}

std::size_t ClaimedItems::claim(bool& takenOver) { return claim(takenOver, -1); }

std::size_t ClaimedItems::claimNow(bool& takenOver) {
  takenOver = false;
  const std::size_t fresh = claimFresh();
  if (fresh != none || failed() || finished_.value() >= count_) return fresh;
  std::int64_t nextOverdueNs;
  const std::size_t late = takeOverdue(nextOverdueNs);
  takenOver = late != none;
  return late;
}

std::size_t ClaimedItems::claim(bool& takenOver, std::int64_t watchNs) {
  takenOver = false;
  const std::size_t fresh = claimFresh();
  if (fresh != none) return fresh;
  for (;;) {
    if (failed()) return none;
    const std::uint64_t finished = finished_.value();
    if (finished >= count_) return none;
    std::int64_t nextOverdueNs = -1;
    const std::size_t late = takeOverdue(nextOverdueNs);
    if (late != none) {
      takenOver = true;
      return late;
    }
    finished_.await(finished + 1, nextOverdueNs, [this] { return failed(); },
                    watchNs >= 0 ? watchNs : watchUntil(nextOverdueNs));
  }
}

void ClaimedItems::fail() {
  // Set before the wake, so that a woken thread finds failed() true and leaves.
  failed_.store(true, std::memory_order_seq_cst);
  finished_.wakeAll();
}

bool ClaimedItems::counted(std::size_t i) {
  Item& item = items_[i];
  const std::int64_t took = monotonicNs() - item.firstClaimNs.load(std::memory_order_relaxed);
  std::int64_t shortest = shortestNs_.load(std::memory_order_relaxed);
  while ((shortest == 0 || took < shortest) &&
         !shortestNs_.compare_exchange_weak(shortest, took > 0 ? took : 1,
                                            std::memory_order_relaxed)) {
  }
  std::int64_t longest = longestNs_.load(std::memory_order_relaxed);
  while (took > longest &&
         !longestNs_.compare_exchange_weak(longest, took, std::memory_order_relaxed)) {
  }
  return finished_.add(1) == count_;
}

std::size_t ClaimedItems::takeOverdue(std::int64_t& nextOverdueNs) {
  nextOverdueNs = -1;
  const std::int64_t shortest =
      byLongest_ && shortestNs_.load(std::memory_order_relaxed) != 0
          ? longestNs_.load(std::memory_order_relaxed)
          : shortestNs_.load(std::memory_order_relaxed);
  // Until an item has finished, nothing tells how long one takes.
  if (shortest == 0) return none;
  const std::int64_t allowed = 2 * shortest + overdueMarginNs;
  const std::int64_t now = monotonicNs();
  for (std::size_t i = 0; i < count_; ++i) {
    Item& item = items_[i];
    if (item.finishedIn.load(std::memory_order_acquire) == use_) continue;
    std::int64_t claimed = item.lastClaimNs.load(std::memory_order_acquire);
    if (claimed == 0) {
      // Claimed, and its claim not yet stamped: a thread that loses its CPU
      // between the two would otherwise leave the waiters asleep until it
      // came back. Looked at again once it would be overdue from now.
      const std::int64_t due = now + allowed;
      if (nextOverdueNs < 0 || due < nextOverdueNs) nextOverdueNs = due;
      continue;
    }
    const std::int64_t due = claimed + allowed;
    if (due <= now) {
      // One thread takes it over; the others look again once that one's
      // claim is overdue in turn.
      if (item.lastClaimNs.compare_exchange_strong(claimed, now, std::memory_order_acq_rel)) {
        return i;
      }
      continue;
    }
    if (nextOverdueNs < 0 || due < nextOverdueNs) nextOverdueNs = due;
  }
  return none;
}

}  // namespace morvanta_pso::internal
