/*
 * Runs one pool job whose shares draw item numbers from a common counter until it reaches the
 * count.
 */
#include "threads/pool_items.h"

#include <algorithm>
#include <atomic>

#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

void runPoolItems(ThreadPool& pool, std::size_t count,
                  const std::function<void(std::size_t)>& item) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const int shares =
      static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(pool.size())));
  pool.run(
      [&](int) {
        // Relaxed order is enough here: the atomic addition alone makes each number unique.
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) item(i);
      },
      shares);
}

}  // namespace morvanta_pso::internal
