#include "threads/thread_pool.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

TEST(ThreadPool, RunsEveryIndexAndRethrowsTheLowestFailure) {
  ThreadPool pool(4);
  ASSERT_EQ(pool.size(), 4);
  std::vector<int> ran(4, 0);
  pool.run([&](int i) { ran[i] += 1; });
  EXPECT_EQ(ran, std::vector<int>(4, 1));
  try {
    pool.run([](int i) {
      if (i >= 2) throw std::runtime_error("job " + std::to_string(i));
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2");
  }
  // The pool is whole after a failure.
  pool.run([&](int i) { ran[i] += 1; });
  EXPECT_EQ(ran, std::vector<int>(4, 2));
}

}  // namespace

}  // namespace morvanta_pso::internal
