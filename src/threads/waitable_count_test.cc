#include "threads/waitable_count.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// Waiters for several targets, long asleep, are each released once the
// count reaches theirs, not before, by movers that set, add and advance it.
TEST(WaitableCount, EachWaiterIsReleasedAtItsTarget) {
  WaitableCount count;
  count.reset(0);
  const std::uint64_t targets[] = {1, 2, 5, 5, 9, 10};
  std::vector<std::atomic<std::uint64_t>> sawAtRelease(std::size(targets));
  std::vector<std::thread> waiters;
  for (std::size_t w = 0; w < std::size(targets); ++w) {
    waiters.emplace_back([&, w] {
      EXPECT_TRUE(count.await(targets[w]));
      sawAtRelease[w].store(count.value());
    });
  }
  // Long enough for the waiters to be asleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  count.set(1);
  count.add(1);
  std::uint64_t expected = 2;
  EXPECT_TRUE(count.advance(expected, 5));
  EXPECT_FALSE(count.advance(expected, 6)) << "the count is not at 2 any more";
  EXPECT_EQ(expected, 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  count.add(5);
  for (std::thread& w : waiters) w.join();
  for (std::size_t w = 0; w < std::size(targets); ++w) {
    EXPECT_GE(sawAtRelease[w].load(), targets[w]) << "waiter " << w;
  }
}

// A deadline ends a wait; a stop condition, once a wake-up makes the
// sleeper look at it, ends one too.
TEST(WaitableCount, DeadlinesAndStopsEndWaits) {
  WaitableCount count;
  count.reset(3);
  EXPECT_TRUE(count.await(3, monotonicNs()));
  const std::int64_t start = monotonicNs();
  EXPECT_FALSE(count.await(4, start + 20000000));
  EXPECT_GE(monotonicNs() - start, 20000000);
  std::atomic<bool> stop{false};
  std::thread stopped([&] { EXPECT_FALSE(count.await(4, -1, [&] { return stop.load(); })); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.store(true);
  count.wakeAll();
  stopped.join();
  EXPECT_EQ(count.value(), 3u);
}

// A count published leaves its sleepers asleep for another thread to wake:
// the one that moves it makes no system call.
TEST(WaitableCount, APublishedCountLeavesItsSleepersToWhoeverWakesThem) {
  WaitableCount count;
  count.reset(0);
  constexpr int waiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < waiters; ++w) {
    threads.emplace_back([&] {
      EXPECT_TRUE(count.await(1));
      released.fetch_add(1);
    });
  }
  // Long enough for the waiters to be asleep, as a rule.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool sleepers = count.publish(1);
  EXPECT_EQ(count.value(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int early = released.load();
  if (sleepers) {
    EXPECT_LT(early, waiters) << "the publisher woke them";
  }
  std::thread([&] { count.wakeReached(); }).join();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(released.load(), waiters);
}

}  // namespace

}  // namespace morvanta_pso::internal
