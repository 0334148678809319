/*
 * Checks runSlices through the jobs it calls. A counter for each index shows coverage, a count of
 * calls and the thread id show when the work stays on the caller, and a throwing slice must
 * surface as the same exception type.
 */
#include "threads/each_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvanta_pso::internal {

namespace {

// Slices cover every index once, each slice a run in order; below the
// least count, or on one thread, one slice on the calling thread.
TEST(RunSlices, CoverEveryIndexOnce) {
  // Four threads make 16 slices, so counts 0, 1 and 7 leave some slices empty; the last case has a
  // count equal to the least and is still cut.
  const struct {
    std::size_t count;
    int threads;
    std::size_t least;
    bool oneSlice;
  } cases[] = {
      {0, 4, 0, false},  {1, 4, 0, false},   {7, 4, 0, false},   {1000, 4, 0, false},
      {1000, 1, 0, true}, {1000, 8, 2000, true}, {1000, 8, 1000, false},
  };
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<int> slices{0};
    std::atomic<bool> onCaller{true};
    const std::thread::id caller = std::this_thread::get_id();
    runSlices(c.count, c.threads, c.least, [&](std::size_t begin, std::size_t end) {
      slices.fetch_add(1);
      if (std::this_thread::get_id() != caller) onCaller = false;
      for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << c.count << " " << i;
    if (c.oneSlice) {
      EXPECT_EQ(slices.load(), 1) << c.count;
      EXPECT_TRUE(onCaller.load()) << c.count;
    }
  }
}

TEST(RunSlices, RethrowsASlicesFailure) {
  EXPECT_THROW(runSlices(1000, 4, 0,
                         [](std::size_t begin, std::size_t) {
                           // Of the 16 slices only the first, [0, 62), begins at 0; any other that
                           // starts throws.
                           if (begin > 0) throw std::runtime_error("a slice");
                         }),
               std::runtime_error);
}

}  // namespace

}  // namespace morvanta_pso::internal
