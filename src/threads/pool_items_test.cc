#include "threads/pool_items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// Every item runs once, however many there are beside the pool's threads.
TEST(PoolItems, RunsEachItemOnce) {
  ThreadPool pool(4);
  for (std::size_t count : {0, 1, 3, 4, 5, 97, 5000}) {
    std::vector<std::atomic<int>> runs(count);
    runPoolItems(pool, count, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(runs[i].load(), 1) << count << " items, item " << i;
  }
}

// An item that throws is reported once the items taken are done, and the
// pool runs the next job.
TEST(PoolItems, RethrowsAnItemsFailure) {
  ThreadPool pool(3);
  EXPECT_THROW(runPoolItems(pool, 50,
                            [](std::size_t i) {
                              if (i == 20) throw std::runtime_error("item 20");
                            }),
               std::runtime_error);
  std::atomic<int> runs{0};
  runPoolItems(pool, 10, [&](std::size_t) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 10);
}

}  // namespace

}  // namespace morvanta_pso::internal
