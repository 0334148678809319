#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

void WaitableCount::reset(std::uint64_t value) {
  value_.store(value, std::memory_order_relaxed);
  lowestAwaited_.store(~0ull, std::memory_order_relaxed);
}

// A mover stores the count, then looks at lowestAwaited_; a sleeper lowers
// lowestAwaited_, reads the wake-ups, then looks at the count, all in one
// sequentially consistent order: either the mover sees the sleeper's value
// and moves the wake-ups, which the kernel then finds moved (or wakes the
// sleeper from), or the sleeper sees the new count and does not sleep.
void WaitableCount::set(std::uint64_t value) {
  if (publish(value)) wakeAll();
}

bool WaitableCount::advance(std::uint64_t& expected, std::uint64_t value) {
  if (!value_.compare_exchange_strong(expected, value, std::memory_order_seq_cst)) return false;
  wakeFor(value);
  return true;
}

std::uint64_t WaitableCount::add(std::uint64_t n) {
  const std::uint64_t value = value_.fetch_add(n, std::memory_order_seq_cst) + n;
  wakeFor(value);
  return value;
}

bool WaitableCount::publish(std::uint64_t value) {
  value_.store(value, std::memory_order_seq_cst);
  return lowestAwaited_.load(std::memory_order_seq_cst) <= value;
}

void WaitableCount::wakeFor(std::uint64_t value) {
  if (lowestAwaited_.load(std::memory_order_seq_cst) > value) return;
  wakeAll();
}

// Whatever the waiters stop on (a failure) is stored before this, so that a
// sleeper that looked at it too early still finds the wake-ups moved.
void WaitableCount::wakeAll() {
  lowestAwaited_.store(~0ull, std::memory_order_seq_cst);
  wakeups_.fetch_add(1, std::memory_order_seq_cst);
  futexWake(wakeups_, -1);
}

// A waker erases every sleeper's value before it moves the wake-ups: a
// sleeper that still finds its value there after reading the wake-ups is
// sure to find them moved by any waker that erases it later.
std::uint32_t WaitableCount::prepareSleep(std::uint64_t target) {
  for (;;) {
    std::uint64_t lowest = lowestAwaited_.load(std::memory_order_seq_cst);
    while (target < lowest &&
           !lowestAwaited_.compare_exchange_weak(lowest, target, std::memory_order_seq_cst)) {
    }
    const std::uint32_t wakeups = wakeups_.load(std::memory_order_seq_cst);
    if (lowestAwaited_.load(std::memory_order_seq_cst) <= target) return wakeups;
  }
}

void WaitableCount::sleep(std::uint32_t wakeups, std::int64_t deadlineNs) {
  std::int64_t timeoutNs = -1;
  if (deadlineNs >= 0) {
    timeoutNs = deadlineNs - monotonicNs();
    if (timeoutNs <= 0) return;
  }
  futexWait(wakeups_, wakeups, timeoutNs);
}

}  // namespace morvanta_pso::internal
