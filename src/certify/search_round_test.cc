#include "certify/search_round.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal::certify {

namespace {

// Threads come to a round by number while the caller closes it and makes
// it anew under the next number, again and again: a thread that the round
// let in is out before the caller goes on, and one that comes for a number
// the round no longer holds is turned away. The round's plain data, written
// by the caller only while it is closed and read by the threads it lets in,
// shows a race to the thread sanitizer, and a wrong value to the test.
TEST(SearchRound, NoThreadIsAtARoundOnceItIsClosed) {
  Round round;
  std::uint64_t made = 0;
  round.taken.visits = made;
  round.number.store(made);
  std::atomic<bool> done{false};
  std::atomic<int> at{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        const std::uint64_t r = round.number.load();
        if (r == Round::none) continue;
        if (!round.enter(r)) continue;
        at.fetch_add(1);
        if (round.taken.visits != r) ++wrong;
        at.fetch_sub(1);
        round.leave();
      }
    });
  }
  long stillAt = 0;
  for (int i = 0; i < 20000; ++i) {
    round.awaitLeft();
    stillAt += at.load() != 0;
    round.taken.visits = ++made;
    round.number.store(made);
  }
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(stillAt, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(round.enter(made - 1));
}

}  // namespace

}  // namespace morvanta_pso::internal::certify
