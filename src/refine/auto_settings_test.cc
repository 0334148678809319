#include "refine/auto_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "refine/clean_scene.h"
#include "refine/cross_fit.h"

namespace morvanta_pso::internal {

namespace {

// The estimate taken again from its own settings, as a caller iterates
// it, from the defaults (scaled) around the true cross.
EstimatedTunables settle(PointSpan points, const Cross& truth, double scale) {
  EstimatedTunables e;
  e.tunables = {2.0 * scale, 20.0 * scale};
  for (int step = 0; step < 12; ++step) e = estimateTunables(points, truth, e.tunables);
  return e;
}

// Over scales and noise up to a fifth of the arm's length, the distance
// comes to about distanceInSigmas of the noise's standard deviations and
// the radius to about the arm's length; scaled or moved points give the
// settings scaled, to rounding.
TEST(EstimateTunables, DistanceFromTheNoiseRadiusFromTheArms) {
  const double arm = 20.0;
  const struct {
    double scale, shift;
  } frames[] = {{1.0, 0.0}, {1e-3, 0.0}, {1e3, 0.0}, {1.0, 5e6}};
  for (double sigma : {0.1, 0.3, 1.0, 2.0, 4.0}) {
    SceneRandom random{11};
    const CleanScene scene = makeCleanScene(random, 4.0, -7.0, 0.35, 800, arm, sigma);
    const EstimatedTunables base = settle(scene.points, scene.truth, 1.0);
    ASSERT_TRUE(base.estimated) << sigma;
    // Low at high noise: near the centre a point counts to its nearer line,
    // and the noisiest points of an arm are measured against the other one.
    EXPECT_GT(base.tunables.inlierDistance, 0.75 * distanceInSigmas * sigma) << sigma;
    EXPECT_LT(base.tunables.inlierDistance, 1.25 * distanceInSigmas * sigma) << sigma;
    EXPECT_GT(base.tunables.crossRadius, 0.95 * arm) << sigma;
    EXPECT_LT(base.tunables.crossRadius, 1.25 * arm) << sigma;
    for (const auto& f : frames) {
      PointSet moved;
      for (const Point& p : scene.points)
        moved.push_back({p.x * f.scale + f.shift, p.y * f.scale + f.shift});
      const Cross at{scene.truth.x * f.scale + f.shift, scene.truth.y * f.scale + f.shift,
                     scene.truth.angle, 0.0};
      const EstimatedTunables e = settle(moved, at, f.scale);
      ASSERT_TRUE(e.estimated);
      // Moved to 5e6 the points themselves are rounded by about 1e-10 arm
      // lengths, and a median is one of them.
      const double tolerance = f.shift == 0.0 ? 1e-9 * base.tunables.inlierDistance : 1e-9 * arm;
      EXPECT_NEAR(e.tunables.inlierDistance / f.scale, base.tunables.inlierDistance, tolerance)
          << sigma << " " << f.scale << " " << f.shift;
      EXPECT_NEAR(e.tunables.crossRadius / f.scale, base.tunables.crossRadius,
                  1e-9 * base.tunables.crossRadius)
          << sigma << " " << f.scale << " " << f.shift;
    }
  }
}

// Points with no spread across their lines still get a band: their
// spacing along the arms.
TEST(EstimateTunables, ExactPointsGetTheirSpacing) {
  PointSet points;
  for (int i = -20; i <= 20; ++i) {
    if (i == 0) continue;
    points.push_back({static_cast<double>(i), 0.0});
    points.push_back({0.0, static_cast<double>(i)});
  }
  const EstimatedTunables e = estimateTunables(points, {0, 0, 0, 0}, {});
  ASSERT_TRUE(e.estimated);
  EXPECT_EQ(e.sigma, 0.0);
  EXPECT_GT(e.tunables.inlierDistance, 0.9);
  EXPECT_LT(e.tunables.inlierDistance, 1.2);
  EXPECT_NEAR(e.tunables.crossRadius, 1.1 * 19, 1e-12);
}

// Too few points near the cross: the settings used come back.
TEST(EstimateTunables, FewInliersKeepTheSettings) {
  const PointSet points = {{1, 0.1}, {-3, 0}, {0, 5}, {0.2, -2}, {100, 100}, {-90, 4}};
  const Tunables used{1.5, 17.0};
  const EstimatedTunables e = estimateTunables(points, {0, 0, 0, 0}, used);
  EXPECT_FALSE(e.estimated);
  EXPECT_EQ(e.inliers, 4u);
  EXPECT_EQ(e.tunables.inlierDistance, used.inlierDistance);
  EXPECT_EQ(e.tunables.crossRadius, used.crossRadius);

  // Nor is a cross that is not finite, and NaN points are left out.
  PointSet withNaN;
  for (int i = 1; i <= 4; ++i) {
    withNaN.push_back({static_cast<double>(i), 0.0});
    withNaN.push_back({0.0, static_cast<double>(-i)});
    withNaN.push_back({std::nan(""), 0.0});
  }
  EXPECT_FALSE(estimateTunables(withNaN, {0, std::nan(""), 0, 0}, used).estimated);
  const EstimatedTunables some = estimateTunables(withNaN, {0, 0, 0, 0}, used);
  EXPECT_TRUE(some.estimated);
  EXPECT_EQ(some.inliers, 8u);
  EXPECT_TRUE(std::isfinite(some.tunables.inlierDistance));
}

// A cross found along one edge of each of two 15-pixel strokes (10 pixels
// off their middle) at the default settings: the estimate widens the band
// to the strokes, and the refit in it finds their middle, in two rounds of
// estimate and refit, where it then stays.
TEST(EstimateTunables, ThickStrokesWidenTheBand) {
  PointSet points;
  for (int along = -40; along <= 40; ++along) {
    for (int across = -7; across <= 7; ++across) {
      points.push_back({static_cast<double>(along), static_cast<double>(across)});
      points.push_back({static_cast<double>(across), static_cast<double>(along)});
    }
  }
  Cross cross{7.0, 7.0, 0.0, 0.0};
  Tunables t;
  for (int round = 0; round < 4; ++round) {
    const EstimatedTunables e = estimateTunables(points, cross, t);
    ASSERT_TRUE(e.estimated) << round;
    const CrossFit f = refineCross(points, cross, e.tunables);
    ASSERT_TRUE(f.refined) << round;
    cross = f.cross;
    t = e.tunables;
    if (round == 0) {
      EXPECT_GT(std::hypot(cross.x, cross.y), 1.0);
    }
  }
  // Within a tenth of a pixel: the points on the diagonals of the middle
  // square, as near one line as the other, all count to the first.
  EXPECT_NEAR(cross.x, 0.0, 0.1);
  EXPECT_NEAR(cross.y, 0.0, 0.1);
  EXPECT_NEAR(cross.angle, 0.0, 1e-3);
  EXPECT_GT(t.inlierDistance, 7.5);
  EXPECT_GT(t.crossRadius, 40.0);
  EXPECT_LT(t.crossRadius, 50.0);
}

// From the points alone: a radius of an arm or more where the cross fills
// the points' box, a distance between a tenth and a half of it, the
// defaults where there is no extent; scaled points, settings scaled.
TEST(FirstTunables, FromTheBoxAndTheSpacing) {
  SceneRandom random{5};
  const CleanScene scene = makeCleanScene(random, 100.0, 50.0, 0.6, 300, 20.0, 0.5);
  const Tunables t = firstTunables(scene.points);
  EXPECT_GE(t.crossRadius, 20.0);
  EXPECT_LE(t.crossRadius, 20.0 * std::sqrt(2.0) + 2.0);
  EXPECT_GE(t.inlierDistance, t.crossRadius / 10.0);
  EXPECT_LE(t.inlierDistance, t.crossRadius / 2.0);
  PointSet scaled;
  for (const Point& p : scene.points) scaled.push_back({p.x * 1e-3, p.y * 1e-3});
  const Tunables s = firstTunables(scaled);
  EXPECT_NEAR(s.crossRadius, t.crossRadius * 1e-3, 1e-12 * t.crossRadius);
  EXPECT_NEAR(s.inlierDistance, t.inlierDistance * 1e-3, 1e-12 * t.inlierDistance);

  // Sparse points: twice their spacing is more than a tenth of the radius.
  PointSet sparse;
  for (int i = 0; i <= 64; i += 8) {
    sparse.push_back({static_cast<double>(i), 0.0});
    if (i > 0) sparse.push_back({0.0, static_cast<double>(i)});
  }
  EXPECT_EQ(firstTunables(sparse).inlierDistance, 16.0);

  const Tunables defaults;
  for (const PointSet& none :
       {PointSet{}, PointSet{{3, 4}, {3, 4}}, PointSet{{1, 1}, {std::nan(""), 2}}}) {
    const Tunables d = firstTunables(none);
    EXPECT_EQ(d.inlierDistance, defaults.inlierDistance);
    EXPECT_EQ(d.crossRadius, defaults.crossRadius);
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
