/*
 * Tests the arctangent against the library's and the proposer on generated points. The arctangent
 * is swept round the circle and then checked on the axes. The proposer must find a known cross,
 * repeat itself from equal random states, and return nothing where no point is near.
 */
#include "search/point_proposals.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "search/swarm.h"

namespace morvanta_pso::internal {

namespace {

TEST(PlainAtan2, AgreesWithTheLibraryOnEveryOctantAndAxis) {
  for (int k = 0; k < 720; ++k) {
    const double a = -M_PI + k * (2 * M_PI / 720) + 1e-3;
    // The squares of coordinates near 1e-300 underflow to zero, so this radius passes only while
    // the angle comes from their ratio.
    for (double r : {1e-300, 1.0, 7e5}) {
      const double y = r * std::sin(a), x = r * std::cos(a);
      EXPECT_NEAR(plainAtan2(y, x), std::atan2(y, x), 3e-8) << a << " " << r;
    }
  }
  const double axes[][3] = {{0, 1, 0}, {1, 0, M_PI / 2}, {0, -1, M_PI}, {-1, 0, -M_PI / 2},
                            {0, 0, 0}, {1, 1, M_PI / 4}};
  for (const auto& t : axes) EXPECT_NEAR(plainAtan2(t[0], t[1]), t[2], 3e-8) << t[0] << " " << t[1];
}

// A clean cross: many samples fall on it and propose its very centre and
// angle; all lie in the box and on the ring, the same for the same state.
TEST(CrossProposer, ProposesTheCrossOfCleanPointsInsideTheBox) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> along(-20, 20), unit(0, 1);
  PointSet points;
  const double cx = 2.0, cy = 150.0, angle = 1.45;  // the centre at the box's left edge
  for (int i = 0; i < 600; ++i) {
    // Each point falls on one of two perpendicular arms. The second runs almost level, so some
    // points lie left of the box, down to about x = -18.
    const double a = angle + (unit(rng) < 0.5 ? 0.0 : M_PI / 2);
    const double t = along(rng);
    points.push_back({cx + t * std::cos(a), cy + t * std::sin(a)});
  }
  const SearchBox box{{0, 0, -0.2}, {300, 300, 1.6}};
  const CrossProposer proposer(points, box, Tunables{});
  std::uint64_t random = 0, again = 0;
  seedRandom(random, 9);
  seedRandom(again, 9);
  const std::vector<ParamVector> proposals = proposer.propose(200, random);
  EXPECT_EQ(proposer.propose(200, again), proposals);
  ASSERT_GT(proposals.size(), 100u);
  int onTheCross = 0;
  for (const ParamVector& p : proposals) {
    EXPECT_GE(p[0], 0.0);
    EXPECT_LE(p[0], 300.0);
    EXPECT_GE(p[2], -0.2);
    EXPECT_LT(p[2], -0.2 + M_PI / 2);
    // A quarter turn gives the same cross, so the difference is folded first: 1.45 lies past the
    // ring's end and comes back as about -0.121, which still counts as no turn.
    const double turn = std::remainder(p[2] - angle, M_PI / 2);
    onTheCross += std::hypot(p[0] - cx, p[1] - cy) < 1e-6 && std::fabs(turn) < 1e-6;
  }
  EXPECT_GT(onTheCross, 20);
}

TEST(CrossProposer, ProposesNothingWithoutPointsNearTheBox) {
  const SearchBox box{{0, 0, -0.2}, {300, 300, 1.6}};
  std::uint64_t random = 1;
  EXPECT_TRUE(CrossProposer(PointSet{}, box, Tunables{}).propose(50, random).empty());
  const PointSet far{{1000, 1000}, {1001, 1000}, {1000, 1001}};
  EXPECT_TRUE(CrossProposer(far, box, Tunables{}).propose(50, random).empty());
  // The width, 2e308, overflows to infinity, so no grid is built and no point counts as near.
  const SearchBox huge{{-1e308, -1e308, -0.2}, {1e308, 1e308, 1.6}};
  EXPECT_TRUE(CrossProposer(far, huge, Tunables{}).propose(50, random).empty());
}

}  // namespace

}  // namespace morvanta_pso::internal
