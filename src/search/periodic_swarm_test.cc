#include "search/periodic_swarm.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

constexpr double quarter = M_PI / 2;

TEST(Ring, WrapsOntoTheHalfOpenRingAndStepsTheShortWay) {
  const struct {
    double x, want;
  } wraps[] = {{-0.2, -0.2}, {0.5, 0.5}, {-0.2 + quarter, -0.2}, {1.6, 1.6 - quarter},
               {-0.3, -0.3 + quarter}, {10.0, 10.0 - 6 * quarter}, {-10.0, -10.0 + 7 * quarter}};
  for (const auto& w : wraps) {
    const double got = wrapOnto(w.x, -0.2, quarter);
    EXPECT_NEAR(got, w.want, 1e-12) << w.x;
    EXPECT_GE(got, -0.2) << w.x;
    EXPECT_LT(got, -0.2 + quarter) << w.x;
  }
  // Just below the top of the ring rounds onto it, never past it.
  EXPECT_LT(wrapOnto(std::nextafter(-0.2 + quarter, 0.0), -0.2, quarter), -0.2 + quarter);
  EXPECT_GE(wrapOnto(std::nextafter(-0.2, -1.0), -0.2, quarter), -0.2);

  EXPECT_NEAR(ringStep(1.5, -0.1, quarter), -0.1 + quarter - 1.5, 1e-12);
  EXPECT_NEAR(ringStep(-0.1, 1.5, quarter), 1.5 - quarter + 0.1, 1e-12);
  EXPECT_NEAR(ringStep(0.2, 0.5, quarter), 0.3, 1e-12);
}

// A peak just past the top of the ring, seen from below only as a slope
// at its bottom: a swarm between walls would stop at the end.
TEST(PeriodicSwarm, CrossesTheSeamAndAsksOnlyInsideTheBox) {
  const PeriodicBox box{{0.0, -0.2}, {10.0, 0.0}, {0.0, quarter}};
  const double peak = -0.2 + quarter + 0.05;
  bool inside = true;
  const BatchFitness fitness = [&](const ParamVector* c, int count, double* scores) {
    for (int j = 0; j < count; ++j) {
      inside = inside && c[j][0] >= 0.0 && c[j][0] <= 10.0 && c[j][1] >= -0.2 &&
               c[j][1] < -0.2 + quarter;
      const double d = ringStep(c[j][1], peak, quarter);
      scores[j] = -(c[j][0] - 3.0) * (c[j][0] - 3.0) - 100 * d * d;
    }
  };
  std::uint64_t random = 0;
  seedRandom(random, 4);
  int iterations = 0;
  const std::vector<SwarmMember> members =
      periodicSwarm(box, fitness, 12, 60, random, [&](double) { ++iterations; });
  EXPECT_EQ(iterations, 60);
  EXPECT_TRUE(inside);
  const SwarmMember& best = bestMember(members);
  EXPECT_NEAR(best.best[0], 3.0, 1e-3);
  EXPECT_NEAR(best.best[1], peak - quarter, 1e-3);
}

}  // namespace

}  // namespace morvanta_pso::internal
