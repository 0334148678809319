/*
 * Threads draw indices from one shared atomic counter until it reaches the count or a job throws.
 * The failure of the lowest index is kept under a mutex and handed back after the joins. runSlices
 * builds on this, turning slice numbers into index ranges and rethrowing what comes back.
 */
#include "threads/each_index.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace morvanta_pso::internal {

IndexFailure runEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  IndexFailure first;
  auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_acquire)) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        // Jobs already under way may still fail with a lower index: if 7 throws first and then 5,
        // 5 replaces it.
        if (!first.failure || i < first.index) {
          first.index = i;
          first.failure = std::current_exception();
        }
        failed.store(true, std::memory_order_release);
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < wanted; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the jobs run on those there are.
  }
  work();
  for (std::thread& t : workers) t.join();
  return first;
}

void runSlices(std::size_t count, int threads, std::size_t least,
               const std::function<void(std::size_t, std::size_t)>& job) {
  if (threads <= 1 || count < least) {
    job(0, count);
    return;
  }
  const std::size_t slices = 4 * static_cast<std::size_t>(threads);
  const IndexFailure failed = runEachIndex(slices, threads, [&](std::size_t i) {
    // Neighbours share a bound, so rounding loses nothing: 7 indices in 16 slices make slice 0 the
    // empty [0, 0) and slice 2 [0, 1).
    job(count * i / slices, count * (i + 1) / slices);
  });
  if (failed.failure) std::rethrow_exception(failed.failure);
}

}  // namespace morvanta_pso::internal
