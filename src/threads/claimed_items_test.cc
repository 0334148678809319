#include "threads/claimed_items.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

// Every item is claimed once while any is left; then a thread that comes
// back finds none, and each is finished once, the last of them once. The
// same items serve use after use, fewer and more of them, as a reset leaves
// the finished marks of the uses before in place.
TEST(ClaimedItems, EachItemGoesOutOnceAndIsFinishedOnce) {
  ClaimedItems work;
  for (int threads : {1, 3, 8}) {
    for (std::size_t items : {200, 50, 300}) {
      work.reset(items);
      std::vector<std::atomic<int>> published(items);
      std::atomic<int> lasts{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
          bool takenOver;
          for (std::size_t i; (i = work.claim(takenOver)) != ClaimedItems::none;) {
            if (work.finish(i, [&] { published[i].fetch_add(1); })) lasts.fetch_add(1);
          }
        });
      }
      for (std::thread& t : pool) t.join();
      EXPECT_TRUE(work.allFinished());
      EXPECT_EQ(lasts.load(), 1) << threads << " threads, " << items << " items";
      for (std::size_t i = 0; i < items; ++i) ASSERT_EQ(published[i].load(), 1) << i;
    }
  }
}

// A thread that claims an item and stalls: another, out of items, takes it
// over once it is overdue by what a finished one took, and its result is
// the one that counts; the stalled thread's finish counts for nothing.
TEST(ClaimedItems, AnItemHeldTooLongIsTakenOverAndTheFirstFinishCounts) {
  ClaimedItems work;
  work.reset(3);
  bool takenOver = true;
  const std::size_t stalled = work.claim(takenOver);
  EXPECT_FALSE(takenOver);
  std::atomic<int> who{0};
  std::thread other([&] {
    bool over;
    for (std::size_t i; (i = work.claim(over)) != ClaimedItems::none;) {
      if (over) {
        EXPECT_EQ(i, stalled);
        work.finish(i, [&] { who.store(2); });
      } else {
        work.finish(i, [] {});
      }
    }
  });
  other.join();
  EXPECT_EQ(who.load(), 2);
  EXPECT_TRUE(work.allFinished());
  EXPECT_FALSE(work.finish(stalled, [&] { who.store(1); }));
  EXPECT_EQ(who.load(), 2);
}

// claimNow never waits: fresh items first, then none while those left are
// held and not overdue (before any has finished, none can be), then one
// taken over once it is, and none once all are finished.
TEST(ClaimedItems, ClaimNowGivesWhatIsFreeOrOverdueWithoutWaiting) {
  ClaimedItems work;
  work.reset(2);
  bool over = true;
  ASSERT_EQ(work.claimNow(over), 0u);
  EXPECT_FALSE(over);
  ASSERT_EQ(work.claimNow(over), 1u);
  EXPECT_FALSE(over);
  EXPECT_EQ(work.claimNow(over), ClaimedItems::none);
  EXPECT_FALSE(over);
  // Item 0 took next to nothing: item 1 is soon overdue.
  work.finish(0, [] {});
  std::size_t late = ClaimedItems::none;
  for (int i = 0; i < 2000 && late == ClaimedItems::none; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    late = work.claimNow(over);
  }
  ASSERT_EQ(late, 1u);
  EXPECT_TRUE(over);
  work.finish(1, [] {});
  EXPECT_TRUE(work.allFinished());
  EXPECT_EQ(work.claimNow(over), ClaimedItems::none);
  EXPECT_FALSE(over);
}

// A failure ends every claim, waiting or to come.
// Items claimed below a limit on many threads go out once each, in order,
// and none past the limit; the rest are then claimed as fresh ones.
TEST(ClaimedItems, ClaimsBelowALimitStopThereAndTheRestFollow) {
  ClaimedItems work;
  work.reset(100);
  std::vector<std::atomic<int>> claimed(100);
  std::vector<std::thread> pool;
  for (int t = 0; t < 6; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = work.claimFreshBelow(30)) != ClaimedItems::none;) {
        EXPECT_LT(i, 30u);
        claimed[i].fetch_add(1);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(claimed[i].load(), i < 30 ? 1 : 0) << i;
  EXPECT_EQ(work.claimFreshBelow(30), ClaimedItems::none);
  EXPECT_EQ(work.claimFresh(), 30u);
  EXPECT_EQ(work.claimFreshBelow(1000), 31u);
}

TEST(ClaimedItems, AFailureReleasesTheWaiters) {
  ClaimedItems work;
  work.reset(1);
  bool over;
  ASSERT_EQ(work.claim(over), 0u);
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    bool o;
    EXPECT_EQ(work.claim(o), ClaimedItems::none);
    released.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(released.load()) << "nothing finished, nothing overdue: the waiter waits";
  work.fail();
  waiter.join();
  EXPECT_TRUE(released.load());
}

}  // namespace

}  // namespace morvanta_pso::internal
