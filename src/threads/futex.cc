#include "threads/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace morvanta_pso::internal {

// The kernel compares and sleeps on the word itself: an atomic of 32 bits
// with nothing around it.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit words");

std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t watchUntil(std::int64_t deadlineNs) {
  if (deadlineNs < 0) return spinNs;
  const std::int64_t left = deadlineNs - monotonicNs();
  return std::max(spinNs, std::min<std::int64_t>(left, 1000000));
}

void futexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::int64_t timeoutNs) {
  timespec timeout;
  timespec* limit = nullptr;
  if (timeoutNs >= 0) {
    timeout.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    timeout.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    limit = &timeout;
  }
  // EAGAIN (the word has changed), EINTR and ETIMEDOUT all send the caller
  // back to its check.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          limit, nullptr, 0);
}

void futexWake(const std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE,
          count < 0 ? INT_MAX : count, nullptr, nullptr, 0);
}

}  // namespace morvanta_pso::internal
