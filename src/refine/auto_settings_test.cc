#include "refine/auto_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "refine/clean_scene.h"
#include "refine/cross_fit.h"

namespace morvanta_pso::internal {

namespace {

// The points scaled about the origin, then moved along the diagonal.
PointSet scaledAndMoved(const PointSet& points, double scale, double shift) {
  PointSet moved;
  for (const Point& p : points) moved.push_back({p.x * scale + shift, p.y * scale + shift});
  return moved;
}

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
      const PointSet moved = scaledAndMoved(scene.points, f.scale, f.shift);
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

// The rungs: a third of half the diagonal, then each a third of the one
// before, a tenth of it the distance, down to a few spacings; scaled or
// moved points, rungs scaled.
TEST(FirstLadder, ThirdsOfHalfTheDiagonalDownToTheSpacing) {
  SceneRandom random{9};
  PointSet points = makeCleanScene(random, 150.0, 150.0, 0.4, 300, 20.0, 0.5).points;
  for (int i = 0; i < 1200; ++i) points.push_back({300.0 * random.uniform(), 300.0 * random.uniform()});
  points.push_back({0.0, 0.0});
  points.push_back({300.0, 300.0});
  const std::vector<Tunables> ladder = firstLadder(points);
  ASSERT_EQ(ladder.size(), static_cast<std::size_t>(ladderRungs));
  double radius = firstTunables(points).crossRadius;
  for (const Tunables& rung : ladder) {
    radius /= ladderStep;
    EXPECT_NEAR(rung.crossRadius, radius, 1e-12 * radius);
    EXPECT_NEAR(rung.inlierDistance, radius / 10.0, 1e-12 * radius);
  }
  for (const double scale : {1e-3, 1e3}) {
    for (const double shift : {0.0, 5e6}) {
      const PointSet moved = scaledAndMoved(points, scale, shift);
      const std::vector<Tunables> m = firstLadder(moved);
      ASSERT_EQ(m.size(), ladder.size()) << scale << " " << shift;
      for (std::size_t k = 0; k < m.size(); ++k) {
        EXPECT_NEAR(m[k].crossRadius / scale, ladder[k].crossRadius, 1e-6 * ladder[k].crossRadius)
            << scale << " " << shift;
      }
    }
  }

  // Points a thirtieth of the box apart: the rungs stop at a few spacings,
  // and there is always one.
  PointSet sparse;
  for (int i = 0; i <= 30; ++i) {
    for (int j = 0; j <= 30; ++j) sparse.push_back({10.0 * i, 10.0 * j});
  }
  const std::vector<Tunables> few = firstLadder(sparse);
  ASSERT_EQ(few.size(), 2u);
  EXPECT_GE(few.back().crossRadius, ladderFloorSpacings * 10.0);
  for (const PointSet& flat : {PointSet{}, PointSet{{1, 1}, {1, 1}}, PointSet{{0, 0}, {1, 0}, {2, 0}},
                               PointSet{{1, 1}, {std::nan(""), 2}, {3, 5}}}) {
    EXPECT_EQ(firstLadder(flat).size(), 1u);
  }
}

// The band of the true cross is many times denser than the points on
// average; one on a line of clutter, one too wide and long, and one off the
// cross are thinner; a cross at a corner of the points' box (three
// quarters of its band outside it) measures as one in the middle; scaled
// or moved points measure the same.
TEST(MeasureBand, TheTrueCrossIsDenserThanClutterOrBackground) {
  const Tunables truth{2.0, 21.0};
  auto sceneAt = [](double x, double y, std::uint64_t seed) {
    SceneRandom random{seed};
    PointSet points;
    for (const Point& p : makeCleanScene(random, x, y, 0.4, 400, 20.0, 0.5).points) {
      if (p.x >= 0.0 && p.y >= 0.0) points.push_back(p);
    }
    // A line of clutter across the box, half as dense as an arm.
    for (int i = 0; i < 1500; ++i) {
      const double t = 300.0 * random.uniform();
      points.push_back({t, 200.0 + 0.5 * random.normal()});
    }
    for (int i = 0; i < 1500; ++i) points.push_back({300.0 * random.uniform(), 300.0 * random.uniform()});
    points.push_back({300.0, 300.0});
    return points;
  };
  const PointSet middle = sceneAt(150.0, 100.0, 3);
  CentreBox bounds;
  ASSERT_TRUE(boundsOf(middle, bounds));
  const double onTheCross = measureBand(middle, {150.0, 100.0, 0.4, 0.0}, truth, bounds).contrast;
  EXPECT_GT(onTheCross, 50.0);
  EXPECT_LT(measureBand(middle, {150.0, 200.0, 0.0, 0.0}, truth, bounds).contrast,
            0.6 * onTheCross);
  EXPECT_LT(measureBand(middle, {150.0, 100.0, 0.4, 0.0}, {10.0, 100.0}, bounds).contrast,
            0.1 * onTheCross);
  EXPECT_LT(measureBand(middle, {60.0, 60.0, 0.4, 0.0}, truth, bounds).contrast, 2.0);
  EXPECT_EQ(measureBand(middle, {std::nan(""), 60.0, 0.4, 0.0}, truth, bounds).contrast, 0.0);

  const PointSet corner = sceneAt(0.0, 0.0, 3);
  CentreBox cornerBounds;
  ASSERT_TRUE(boundsOf(corner, cornerBounds));
  EXPECT_NEAR(measureBand(corner, {0.0, 0.0, 0.4, 0.0}, truth, cornerBounds).contrast, onTheCross,
              0.2 * onTheCross);

  for (const double scale : {1e-3, 1e3}) {
    for (const double shift : {0.0, 5e6}) {
      const PointSet moved = scaledAndMoved(middle, scale, shift);
      CentreBox b;
      ASSERT_TRUE(boundsOf(moved, b));
      const Cross at{150.0 * scale + shift, 100.0 * scale + shift, 0.4, 0.0};
      const Tunables t{truth.inlierDistance * scale, truth.crossRadius * scale};
      EXPECT_NEAR(measureBand(moved, at, t, b).contrast, onTheCross, 1e-3 * onTheCross)
          << scale << " " << shift;
    }
  }
  EXPECT_FALSE(boundsOf(PointSet{{1, 1}, {2, 1}}, bounds));
  EXPECT_FALSE(boundsOf(PointSet{{1, 1}, {std::nan(""), 2}}, bounds));
}

// On a clean cross the evidence peaks at the arms' settings: a band
// shorter than the arms, one narrower than the noise and a small one at
// the centre (denser than the arms') all leave points out and score
// lower, as does one wider and longer. Off the cross, or no denser than
// the mean, nothing; scaled or moved points, the same.
TEST(MeasureBand, TheArmsSettingsExplainTheMostPoints) {
  SceneRandom random{5};
  const double arm = 15.0, sigma = 0.3;
  const PointSet points = makeCleanScene(random, 20.0, 30.0, 0.3, 100, arm, sigma).points;
  CentreBox bounds;
  ASSERT_TRUE(boundsOf(points, bounds));
  const Cross at{20.0, 30.0, 0.3, 0.0};
  const Tunables arms{4.0 * sigma, 1.045 * arm};
  const double best = measureBand(points, at, arms, bounds).evidence;
  EXPECT_GT(best, 0.0);
  const Tunables worse[] = {{4.0 * sigma, 0.65 * arm},   // shorter than the arms
                            {0.25 * sigma, 1.045 * arm},  // narrower than the noise
                            {0.25 * sigma, 2.5 * sigma},  // a speck at the centre
                            {8.0 * sigma, 1.5 * arm}};    // wider and longer
  for (const Tunables& t : worse) {
    EXPECT_LT(measureBand(points, at, t, bounds).evidence, 0.9 * best)
        << t.inlierDistance << " " << t.crossRadius;
  }
  // Where the contrast alone would choose the speck.
  EXPECT_GT(measureBand(points, at, worse[2], bounds).contrast,
            measureBand(points, at, arms, bounds).contrast);

  EXPECT_EQ(measureBand(points, {40.0, 50.0, 0.3, 0.0}, arms, bounds).evidence, 0.0);
  EXPECT_EQ(measureBand(points, {std::nan(""), 30.0, 0.3, 0.0}, arms, bounds).evidence, 0.0);
  EXPECT_EQ(measureBand(points, at, {1e3, 1e3}, bounds).evidence, 0.0);  // the band is the box
  for (const double scale : {1e-3, 1e3}) {
    for (const double shift : {0.0, 5e6}) {
      const PointSet moved = scaledAndMoved(points, scale, shift);
      CentreBox b;
      ASSERT_TRUE(boundsOf(moved, b));
      const Cross m{20.0 * scale + shift, 30.0 * scale + shift, 0.3, 0.0};
      const Tunables t{arms.inlierDistance * scale, arms.crossRadius * scale};
      EXPECT_NEAR(measureBand(moved, m, t, b).evidence, best, 1e-3 * best) << scale << " " << shift;
    }
  }
}

// The logarithm written out agrees with the C library's to a few units in
// the last place, over the whole range of doubles, subnormals among them.
TEST(PlainLog, AgreesWithTheLibrary) {
  for (const double x : {1.0, 2.0, 0.5, 0.7071067811865475, 0.7071067811865476, 1.4142135623730951,
                         10.0, 1e-300, 4.9e-324, 1.7e308, 3.0e-5, 12345.678, 1.0 + 1e-15}) {
    EXPECT_NEAR(plainLog(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
  }
  EXPECT_EQ(plainLog(1.0), 0.0);
  SceneRandom random{1};
  for (int i = 0; i < 10000; ++i) {
    const double x = std::exp(40.0 * (random.uniform() - 0.5));
    const double want = std::log(x);
    EXPECT_NEAR(plainLog(x), want, 4e-16 * std::max(1.0, std::fabs(want))) << x;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
