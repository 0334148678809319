// A count that only grows while threads use it, which threads can wait on
// to reach a value: a waiter watches it for a short while, then sleeps; a
// thread that moves it makes a system call only when it reaches the lowest
// value a sleeper waits for, so that moving it past values nobody waits
// for costs nothing.
#ifndef MORVANTA_WAITABLE_COUNT_H_
#define MORVANTA_WAITABLE_COUNT_H_

#include <atomic>
#include <cstdint>

#include "threads/futex.h"

namespace morvanta_pso::internal {

class WaitableCount {
 public:
  // Sequentially consistent, for the threads that move it in turn (see
  // frontier.cc).
  std::uint64_t value() const { return value_.load(std::memory_order_seq_cst); }

  // Starts again from `value`, with no one waiting. Not while threads use it.
  void reset(std::uint64_t value);

  // Moves the count to `value` (not below what it is), with release order.
  void set(std::uint64_t value);
  // Moves it from `expected` to `value`; false, with the count in
  // `expected`, when it was not there.
  bool advance(std::uint64_t& expected, std::uint64_t value);
  // Adds n and returns the new count.
  std::uint64_t add(std::uint64_t n);

  // Moves the count to `value` as set does, but leaves its sleepers asleep:
  // returns whether one sleeps for a value now reached, whom another thread,
  // one that will look at the count, may wake with wakeReached() instead
  // of this one.
  bool publish(std::uint64_t value);
  // Wakes the sleepers for a value the count has reached, if any, up to
  // `upTo`: a look at two words when there are none.
  void wakeReached(std::uint64_t upTo = ~std::uint64_t(0)) {
    const std::uint64_t reached = value();
    wakeFor(reached < upTo ? reached : upTo);
  }

  // Returns true once the count is at `target` or beyond, false at
  // `deadlineNs` (monotonicNs(); none when negative) or once `stop` holds.
  // It watches for up to spin nanoseconds before it sleeps.
  template <typename Stop>
  bool await(std::uint64_t target, std::int64_t deadlineNs, Stop&& stop,
             std::int64_t spin = spinNs);
  bool await(std::uint64_t target, std::int64_t deadlineNs = -1) {
    return await(target, deadlineNs, [] { return false; });
  }

  // Wakes every sleeper, to look at what it waits for again (a failure
  // that releases them).
  void wakeAll();

 private:
  // Lowers lowestAwaited_ to `target` and returns the wake-up count to sleep
  // on; then the caller looks at what it waits for once more.
  std::uint32_t prepareSleep(std::uint64_t target);
  void sleep(std::uint32_t wakeups, std::int64_t deadlineNs);
  void wakeFor(std::uint64_t value);

  std::atomic<std::uint64_t> value_{0};
  // The lowest value a sleeper waits for, or none (~0). Sleepers lower it
  // before they sleep; whoever wakes them raises it back.
  std::atomic<std::uint64_t> lowestAwaited_{~0ull};
  // What sleepers sleep on: moved at every wake-up, so that a sleeper that
  // looked before it cannot miss it.
  std::atomic<std::uint32_t> wakeups_{0};
};

template <typename Stop>
bool WaitableCount::await(std::uint64_t target, std::int64_t deadlineNs, Stop&& stop,
                          std::int64_t spin) {
  bool stopped = false;
  auto done = [&] {
    if (value_.load(std::memory_order_acquire) >= target) return true;
    stopped = stop();
    return stopped;
  };
  if (spinFor(done, spin)) return !stopped;
  for (;;) {
    if (deadlineNs >= 0 && monotonicNs() >= deadlineNs) return false;
    const std::uint32_t wakeups = prepareSleep(target);
    if (value_.load(std::memory_order_seq_cst) >= target) return true;
    if (stop()) return false;
    sleep(wakeups, deadlineNs);
  }
}

// Adds one to a count as it goes out of scope: a thread counts itself out of
// what it was at, last of all it does there.
struct CountedOut {
  WaitableCount& count;
  ~CountedOut() { count.add(1); }
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_WAITABLE_COUNT_H_
