#include "score/frontier.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

constexpr int lanes = 3;
const long long noInliers[lanes] = {};

// Piece c's own sum of lane j: whole numbers, so that every estimate is
// exact and the test can tell each one.
double ownOf(std::size_t c, int lane) { return static_cast<double>((c + 1) * 10 + lane); }

double throughOf(std::size_t c, int lane) {
  double sum = 0;
  for (std::size_t i = 0; i <= c; ++i) sum += ownOf(i, lane);
  return sum;
}

struct Order {
  const char* name;
  std::vector<std::size_t> pieces;  // in the order they publish
  std::size_t failing;              // never publishes, and fails the frontier; SIZE_MAX: none
};

// Orders of completion over 8 pieces: a thread publishes them one by one in
// that order while a waiter for each piece checks, once released, that every
// piece before it had published and that the estimates are the exact sums.
// Where a piece fails, the waiters beyond it are released and see the
// failure, and those before it still get their estimates.
TEST(Frontier, ReleasesEachWaiterOnceThePiecesBeforeItHavePublished) {
  const Order orders[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7}, SIZE_MAX},
      {"reversed", {7, 6, 5, 4, 3, 2, 1, 0}, SIZE_MAX},
      {"interleaved", {1, 0, 3, 2, 6, 7, 5, 4}, SIZE_MAX},
      {"odd first", {1, 3, 5, 7, 0, 2, 4, 6}, SIZE_MAX},
      {"first fails", {1, 2, 3, 4, 5, 6, 7}, 0},
      {"middle fails", {0, 1, 2, 4, 5, 6, 7}, 3},
      {"last fails", {6, 5, 4, 3, 2, 1, 0}, 7},
  };
  constexpr std::size_t pieces = 8;
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    Frontier frontier;
    frontier.reset(pieces, lanes);
    std::atomic<int> publishedMask{0};
    // Waiters for "through piece c - 1", c = 0 .. pieces, and what each saw.
    std::vector<int> sawMask(pieces + 1, -1);
    std::vector<int> failedAt(pieces + 1, 0);
    std::vector<int> exact(pieces + 1, 0);
    std::vector<std::thread> waiters;
    for (std::size_t c = 0; c <= pieces; ++c) {
      waiters.emplace_back([&, c] {
        try {
          frontier.await(c);
        } catch (const FrontierFailed&) {
          failedAt[c] = 1;
          return;
        }
        sawMask[c] = publishedMask.load();
        exact[c] = 1;
        for (std::size_t i = 0; i < c; ++i) {
          for (int lane = 0; lane < lanes; ++lane) {
            if (frontier.through(i, lane) != throughOf(i, lane)) exact[c] = 0;
          }
        }
      });
    }
    for (std::size_t c : order.pieces) {
      double own[lanes];
      for (int lane = 0; lane < lanes; ++lane) own[lane] = ownOf(c, lane);
      publishedMask.fetch_or(1 << c);
      frontier.publish(c, own, noInliers);
      std::this_thread::yield();
    }
    if (order.failing != SIZE_MAX) frontier.fail();
    for (std::thread& w : waiters) w.join();
    for (std::size_t c = 0; c <= pieces; ++c) {
      if (order.failing < c) {
        EXPECT_EQ(failedAt[c], 1) << "waiter " << c << " was not told of the failure";
        continue;
      }
      ASSERT_EQ(failedAt[c], 0) << "waiter " << c;
      const int before = (1 << c) - 1;
      EXPECT_EQ(sawMask[c] & before, before) << "waiter " << c << " released early";
      EXPECT_EQ(exact[c], 1) << "waiter " << c;
    }
    EXPECT_EQ(frontier.position(), order.failing == SIZE_MAX ? pieces : order.failing);
  }
}

// Several threads publish pieces side by side, each its own share in an
// order of its own; however they meet, the frontier ends past every piece
// with every estimate exact.
TEST(Frontier, ThreadsPublishingSideBySideLeaveEveryEstimateExact) {
  constexpr std::size_t pieces = 400;
  for (int threads : {2, 3, 8}) {
    Frontier frontier;
    frontier.reset(pieces, lanes);
    std::vector<std::thread> publishers;
    for (int t = 0; t < threads; ++t) {
      publishers.emplace_back([&, t] {
        std::vector<std::size_t> mine;
        for (std::size_t c = t; c < pieces; c += threads) mine.push_back(c);
        if (t % 2) std::reverse(mine.begin(), mine.end());
        for (std::size_t c : mine) {
          double own[lanes];
          for (int lane = 0; lane < lanes; ++lane) own[lane] = ownOf(c, lane);
          frontier.publish(c, own, noInliers);
        }
      });
    }
    frontier.await(pieces);
    for (std::thread& p : publishers) p.join();
    EXPECT_EQ(frontier.position(), pieces);
    for (std::size_t c = 0; c < pieces; ++c) {
      for (int lane = 0; lane < lanes; ++lane) {
        ASSERT_EQ(frontier.through(c, lane), throughOf(c, lane)) << "piece " << c;
      }
    }
  }
}

// A piece taken over is published by whichever thread comes first; the
// other's sums are not taken. A frontier whose mover stalls is moved by a
// thread that finds it stalled.
TEST(Frontier, APieceIsPublishedOnceAndAStalledFrontierIsMovedByAnother) {
  Frontier frontier;
  frontier.reset(3, lanes);
  double own[lanes] = {1, 2, 3};
  double other[lanes] = {7, 7, 7};
  EXPECT_TRUE(frontier.publish(1, own, noInliers));
  EXPECT_FALSE(frontier.publish(1, other, noInliers));
  EXPECT_EQ(frontier.position(), 0u);
  EXPECT_TRUE(frontier.publish(0, own, noInliers));
  EXPECT_FALSE(frontier.publish(0, other, noInliers));
  EXPECT_EQ(frontier.position(), 2u);
  EXPECT_EQ(frontier.through(1, 2), 6.0);
  EXPECT_FALSE(frontier.await(3, monotonicNs() + 1000000)) << "no piece 2 yet";
  frontier.moveStalled();
  EXPECT_EQ(frontier.position(), 2u);
  EXPECT_TRUE(frontier.publish(2, own, noInliers));
  EXPECT_TRUE(frontier.await(3));
  EXPECT_EQ(frontier.through(2, 0), 3.0);
  EXPECT_GE(frontier.reachedNs(3), frontier.reachedNs(1));
}

// Before the frontier has a piece's estimate, what a guess can go by is the
// estimate of the last piece it has passed and the own sums published after
// it.
TEST(Frontier, SumBeforeAddsWhatHasBeenPublished) {
  Frontier frontier;
  frontier.reset(6, lanes);
  auto publish = [&](std::size_t c) {
    double own[lanes];
    for (int lane = 0; lane < lanes; ++lane) own[lane] = ownOf(c, lane);
    frontier.publish(c, own, noInliers);
  };
  publish(0);
  publish(1);
  publish(3);
  publish(4);
  double sums[lanes] = {};
  KnownBefore before = frontier.sumBefore(5, sums);
  EXPECT_EQ(before.known, 4u);
  EXPECT_EQ(before.unknown, 1u);
  for (int lane = 0; lane < lanes; ++lane) {
    EXPECT_EQ(sums[lane], throughOf(1, lane) + ownOf(3, lane) + ownOf(4, lane));
  }
  double none[lanes] = {};
  before = frontier.sumBefore(0, none);
  EXPECT_EQ(before.known, 0u);
  EXPECT_EQ(before.unknown, 0u);
  EXPECT_EQ(none[0], 0.0);
}

}  // namespace

}  // namespace morvanta_pso::internal
