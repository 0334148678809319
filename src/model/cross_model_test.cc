#include "model/cross_model.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

TEST(LineDistance, IsThePerpendicularDistanceAlongAUnitDirection) {
  EXPECT_EQ(lineDistance({3, 4}, {0, 0}, {1, 0}), 4.0);
  EXPECT_EQ(lineDistance({3, 4}, {0, 0}, {0, 1}), 3.0);
  EXPECT_EQ(lineDistance({3, -4}, {1, 1}, {1, 0}), 5.0);
  EXPECT_EQ(lineDistance({7, 7}, {7, 7}, {0.6, 0.8}), 0.0);
}

struct FitnessCase {
  const char* name;
  PointSet points;
  ParamVector params;
  double expected;
};

TEST(CrossFitness, SinglePointCases) {
  const double x0 = 100, y0 = 50;
  const FitnessCase cases[] = {
      {"near first line, inside radius", {{x0 + 10, y0 + 1}}, {x0, y0, 0}, -1.0},
      {"near second line", {{x0 + 1.5, y0 - 12}}, {x0, y0, 0}, -1.5},
      {"far from both lines", {{x0 + 3, y0 + 3}}, {x0, y0, 0}, -2.0},
      {"on a line beyond the radius", {{x0 + 25, y0}}, {x0, y0, 0}, -2.0},
      {"2 from a line, just beyond the radius", {{x0 + 20, y0 + 2}}, {x0, y0, 0}, -2.0},
      {"on a line exactly at the radius", {{x0 + 20, y0}}, {x0, y0, 0}, -0.0},
      {"on a line just beyond the radius",
       {{std::nextafter(x0 + 20, 1e9), y0}}, {x0, y0, 0}, -2.0},
      {"at the centre", {{x0, y0}}, {x0, y0, 1.0}, -0.0},
      {"further entries are not looked at", {{x0 + 10, y0 + 1}}, {x0, y0, 0, 42, -7}, -1.0},
  };
  for (const FitnessCase& c : cases) {
    EXPECT_TRUE(sameBits(crossFitness(c.points, c.params), c.expected)) << c.name;
  }
}

TEST(CrossFitness, EmptySetScoresNegativeZero) {
  const double f = crossFitness(PointSpan(), {150, 150, 0.3});
  EXPECT_EQ(f, 0.0);
  EXPECT_TRUE(std::signbit(f));
}

// A point exactly inlierDistance from its nearer line is an inlier: its 2.0
// joins the running sum in file order instead of the outlier count, and that
// changes the rounding of the result.
TEST(CrossFitness, DistanceExactlyTwoIsSummedInOrderAsAnInlier) {
  const double small = 0x1p-52;  // lost when added to 2 but kept when added to itself
  const PointSet points = {{small, 0.5}, {2.0, 2.0}, {small, 0.5}};
  // theta = 0: d1 = |y|, d2 = |x|; the middle point is 2 from both lines.
  const double asInlier = -(0.0 + ((small + 2.0) + small));
  const double asOutlier = -(1.0 * 2.0 + (small + small));
  ASSERT_FALSE(sameBits(asInlier, asOutlier));
  EXPECT_TRUE(sameBits(crossFitness(points, ParamVector{0, 0, 0}), asInlier));
}

TEST(CrossFitness, OutliersCostTheirPenaltyAfterTheSum) {
  // Two outliers and two inliers: -(2 * 2.0 + (0.25 + 0.5)).
  const PointSet points = {{5, 0.25}, {9, 9}, {-30, 0}, {0.5, -7}};
  EXPECT_EQ(crossFitness(points, ParamVector{0, 0, 0}), -4.75);
}

TEST(CrossFitness, QuarterTurnLeavesScoresUnchanged) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> coord(0, 300), angle(-0.2, 1.6), noise(-25, 25);
  for (int trial = 0; trial < 50; ++trial) {
    const double x0 = coord(rng), y0 = coord(rng), theta = angle(rng);
    PointSet points;
    for (int i = 0; i < 200; ++i) points.push_back({x0 + noise(rng), y0 + noise(rng)});
    const double a = crossFitness(points, ParamVector{x0, y0, theta});
    const double b = crossFitness(points, ParamVector{x0, y0, theta + M_PI / 2});
    EXPECT_NEAR(a, b, 1e-9 * std::fabs(a) + 1e-9) << "trial " << trial;
  }
}

TEST(CrossFitness, HugeCoordinatesAreOutliersNotNaN) {
  const double big = std::numeric_limits<double>::max();
  const PointSet points = {{big, big}, {-big, big}, {big, -big}, {4.9e-324, -0.0}};
  const double f = crossFitness(points, ParamVector{0, 0, 0.7});
  EXPECT_FALSE(std::isnan(f));
  EXPECT_EQ(f, -6.0);  // the tiny point's distance is lost beside the penalties
}

}  // namespace

}  // namespace morvanta_pso::internal

namespace morvanta_pso::internal {
namespace {

// The squared limit stands in for the root: q > limit exactly when
// sqrt(q) > radius, at the limit and the doubles beside it, for radii a
// search may be given or estimate, and for those that would have no
// finite limit.
TEST(RadiusSquaredLimit, ComparesAsTheRootDoes) {
  const double radii[] = {20.0, 1.0, 0.1, 3e-160, 0.0, 1e300, 7.000000000000001,
                          HUGE_VAL, -1.0, std::nan("")};
  for (double radius : radii) {
    const double limit = radiusSquaredLimit(radius);
    std::vector<double> qs = {0.0, 1.0, 400.0, 1e-320, DBL_MAX, HUGE_VAL, std::nan("")};
    if (std::isfinite(limit)) {
      qs.push_back(limit);
      qs.push_back(std::nextafter(limit, 0.0));
      qs.push_back(std::nextafter(limit, HUGE_VAL));
    }
    for (double q : qs) {
      EXPECT_EQ(q > limit, std::sqrt(q) > radius) << "radius " << radius << " q " << q;
    }
  }
}

}  // namespace
}  // namespace morvanta_pso::internal

namespace morvanta_pso::internal {
namespace {

// A point's class: 0 an outlier (beyond the inlier distance of both lines,
// or beyond the radius), else the nearer line, the first where the two are
// as near; the count is of the inliers, with labels or without.
TEST(ClassifyPoints, LabelsEachPointByTheNearerLineOrAsAnOutlier) {
  const Tunables t{2.0, 20.0};
  const struct {
    Point p;
    int label;
  } cases[] = {
      {{10.0, 0.5}, 1},    // on the first line (along x)
      {{0.5, -10.0}, 2},   // on the second
      {{0.0, 0.0}, 1},     // at the centre, as near to both
      {{1.5, 1.5}, 1},     // as near to both, off the centre
      {{19.0, 2.0}, 1},    // at the inlier distance
      {{19.0, 2.5}, 0},    // beyond it, and beyond the second line's
      {{20.0, 0.0}, 1},    // at the radius
      {{20.5, 0.0}, 0},    // beyond it
      {{1.0, 1.8}, 2},     // within both distances, nearer the second
      {{1e308, 1e308}, 0}, // the distances overflow
  };
  std::vector<Point> points;
  for (const auto& c : cases) points.push_back(c.p);
  std::vector<std::int8_t> labels(points.size(), -1);
  const std::size_t inliers = classifyPoints(points, {0.0, 0.0, 0.0}, t, labels.data());
  std::size_t expected = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(labels[i], cases[i].label) << points[i].x << " " << points[i].y;
    expected += cases[i].label != 0;
  }
  EXPECT_EQ(inliers, expected);
  EXPECT_EQ(classifyPoints(points, {0.0, 0.0, 0.0}, t, nullptr), expected);
}

}  // namespace
}  // namespace morvanta_pso::internal
