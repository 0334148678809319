/*
 * Checks the batched, threaded search against a swarm that scores one candidate at a time from the
 * same seed. Both helper searches put their result, progress text and final generator state in the
 * same kind of record, so a test can compare them field by field. The other tests cover a stop
 * request and, from tables of cases, the rules that turn points and CPUs into a thread count.
 */
#include "search/cross_search.h"

#include <atomic>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/swarm.h"
#include "threads/thread_pool.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// The angles span 1.8 radians, a little over the quarter turn (about 1.571) after which two
// perpendicular arms look the same.
const ParamVector boxLower{0.0, 0.0, -0.2};
const ParamVector boxUpper{300.0, 300.0, 1.6};

// A noisy cross with outliers around it, points on grid halves (so that
// many distances are exact and the sums meet ties), and a few far away.
PointSet crossCloud(std::size_t n) {
  // A fixed seed, so that repeated calls with the same n build the same cloud.
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0, 1), along(-22, 22), box(0, 300);
  std::normal_distribution<double> noise(0, 0.6);
  PointSet points;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = unit(rng);
    if (u < 0.2) {
      points.push_back({box(rng), box(rng)});
    } else if (u < 0.3) {
      // Doubling, rounding and halving snaps to halves: 12.3 becomes 24.6, then 25, then 12.5.
      points.push_back({std::round(box(rng) * 2) / 2, std::round(box(rng) * 2) / 2});
    } else {
      // The remaining 70 % of draws split evenly between two perpendicular arms through (110,
      // 170); t runs along the arm and e is the noise across it.
      const double a = u < 0.65 ? 0.7 : 0.7 + M_PI / 2;
      const double t = along(rng), e = noise(rng);
      points.push_back({110 + t * std::cos(a) - e * std::sin(a), 170 + t * std::sin(a) + e * std::cos(a)});
    }
  }
  // Squaring these coordinates overflows a double to infinity. The cloud therefore has n + 1
  // points.
  points.push_back({1e300, -1e300});
  return points;
}

struct SearchRecord {
  ParamVector best;
  double fitness;
  std::string progress;
  // Differs if batching draws more or fewer random numbers, even where the best cross agrees.
  std::uint64_t stateAfter;
};

SearchRecord plainSearch(const PointSet& points, std::uint64_t seed) {
  SearchRecord r;
  std::uint64_t state;
  seedRandom(state, seed);
  std::ostringstream progress;
  // No tunables or swarm size are passed here or in programSearch, so the comparison relies on
  // both paths having equal defaults.
  r.fitness = swarmSearchWith(
      {boxLower, boxUpper}, r.best, [&](const ParamVector& x) { return crossFitness(points, x); },
      progress, state);
  r.progress = progress.str();
  r.stateAfter = state;
  return r;
}

SearchRecord programSearch(const PointSet& points, std::uint64_t seed, int threads) {
  SearchRecord r;
  std::uint64_t state;
  seedRandom(state, seed);
  std::ostringstream progress;
  Settings options;
  options.threads = threads;
  options.progress = &progress;
  r.fitness = searchCrosses(points, {boxLower, boxUpper}, r.best, state, options);
  r.progress = progress.str();
  r.stateAfter = state;
  return r;
}

// The whole search gives the one-at-a-time search's bits, draws and
// progress, whatever the number of threads.
TEST(SearchCrosses, EveryThreadCountEqualsThePlainSearch) {
  const PointSet points = crossCloud(10000);
  for (std::uint64_t seed : {1767225600ULL, 7ULL}) {
    const SearchRecord plain = plainSearch(points, seed);
    // Left to choose, the search would take one thread for 10001 points (10001 / 12500 is 0,
    // raised to 1); an explicit count asks the scorer for a pool anyway.
    for (int threads : {1, 2, 3, 7, 16}) {
      const SearchRecord r = programSearch(points, seed, threads);
      ASSERT_EQ(r.best.size(), 3u);
      for (int d = 0; d < 3; ++d) {
        EXPECT_TRUE(sameBits(r.best[d], plain.best[d])) << "seed " << seed << " threads " << threads;
      }
      EXPECT_TRUE(sameBits(r.fitness, plain.fitness)) << "seed " << seed << " threads " << threads;
      EXPECT_EQ(r.progress, plain.progress) << "seed " << seed << " threads " << threads;
      EXPECT_EQ(r.stateAfter, plain.stateAfter);
    }
  }
}

TEST(SearchCrosses, AStopRequestEndsTheSearch) {
  const PointSet points = crossCloud(2000);
  // Set before the search starts, so the first batch throws before any candidate is scored.
  std::atomic<bool> stop{true};
  Settings options;
  options.stop = &stop;
  std::uint64_t state = 1;
  std::ostringstream progress;
  ParamVector best;
  options.progress = &progress;
  EXPECT_THROW(searchCrosses(points, {boxLower, boxUpper}, best, state, options),
               SearchStopped);
}

TEST(ThreadsFor, OneThreadUntilThePointsPayForMore) {
  // Shares are whole: 24999 / 12500 gives 1, 25000 gives 2 and 60000 gives 4. The CPUs then cap
  // them, with 0 CPUs counted as one.
  const struct {
    std::size_t points;
    int cpus;
    int threads;
  } cases[] = {
      {0, 8, 1},        {200, 8, 1},       {20000, 8, 1},    {24999, 8, 1},
      {25000, 8, 2},    {60000, 8, 4},     {200000, 8, 8},   {200000, 15, 15},
      {10000000, 8, 8}, {10000000, 1, 1},  {10000000, 0, 1}, {1000000, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadsFor(c.points, c.cpus), c.threads) << c.points << " points, " << c.cpus;
  }
}

// An explicit ask is a most: what pays for the points and the CPUs caps
// it, whatever its size.
TEST(ThreadsToUse, AnAskIsCappedByWhatPays) {
  // A million points pay for 80 threads, so 15 CPUs are the cap there. A hundred million pay for
  // 8000, which leaves the pool's own limit to decide.
  const struct {
    int asked;
    std::size_t points;
    int cpus;
    int threads;
  } cases[] = {
      {0, 1000000, 15, 15},          {-3, 1000000, 15, 15},      {4, 1000000, 15, 4},
      {15, 1000000, 15, 15},         {16, 1000000, 15, 15},      {2147483647, 1000000, 15, 15},
      {2147483647, 10000, 15, 1},    {2147483647, 1000000, 0, 1}, {1, 10000000, 64, 1},
      {2147483647, 100000000, 4096, ThreadPool::maxThreads}, {8, 200000, 8, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadsToUse(c.asked, c.points, c.cpus), c.threads)
        << c.asked << " asked, " << c.points << " points, " << c.cpus << " CPUs";
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
