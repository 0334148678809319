#include "refine/cross_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "refine/clean_scene.h"

namespace morvanta_pso::internal {

namespace {

// Points exactly on the lines of (x, y, angle), at the given places along
// each arm.
PointSet onCross(double x, double y, double angle, const std::vector<double>& along) {
  PointSet points;
  const double c = std::cos(angle), s = std::sin(angle);
  for (double t : along) {
    points.push_back({x + t * c, y + t * s});
    points.push_back({x - t * s, y + t * c});
  }
  return points;
}

void expectNoNaN(const CrossFit& f) {
  EXPECT_FALSE(std::isnan(f.cross.x) || std::isnan(f.cross.y) || std::isnan(f.cross.angle) ||
               std::isnan(f.cross.fitness) || std::isnan(f.sigma));
  for (int i = 0; i < fitParameters; ++i) {
    EXPECT_FALSE(std::isnan(f.standardError[i]));
    for (int j = 0; j < fitParameters; ++j) EXPECT_FALSE(std::isnan(f.covariance[i][j]));
  }
}

// Exact points give the exact cross from a start off in every parameter,
// with no spread left and none in the parameters.
TEST(RefineCross, ExactPointsGiveTheExactCross) {
  const PointSet points = onCross(5.0, -3.0, 0.3, {-17, -11, -6, -2.5, 3, 7, 12, 18});
  const Cross start{5.3, -3.2, 0.33, 0.0};
  const CrossFit f = refineCross(points, start, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  EXPECT_EQ(f.problem, FitProblem::none);
  EXPECT_EQ(f.inliers, points.size());
  EXPECT_EQ(f.firstLineInliers, 8u);
  EXPECT_EQ(f.secondLineInliers, 8u);
  EXPECT_NEAR(f.cross.x, 5.0, 1e-13);
  EXPECT_NEAR(f.cross.y, -3.0, 1e-13);
  EXPECT_NEAR(f.cross.angle, 0.3, 1e-14);
  EXPECT_LT(f.sigma, 1e-13);
  for (int i = 0; i < fitParameters; ++i) EXPECT_LT(f.standardError[i], 1e-13);
  EXPECT_EQ(f.cross.fitness, crossFitness(points, {f.cross.x, f.cross.y, f.cross.angle}));
  EXPECT_GT(f.cross.fitness, -1e-11);
}

// Three points a line, symmetric along each, so that the angle is 0 and the
// rest follows by hand: residuals 0.1, -0.2, 0.1 on each line, so sigma^2 =
// 0.12 / (6 - 3); the lines' points sit 7 along the first line and 6 down
// the second from the centre on average, which ties the centre to the
// angle; the spreads along the lines are 18 each.
TEST(RefineCross, SixPointsByHand) {
  const PointSet points = {{7, 2.1}, {3.1, -7}, {10, 1.8}, {2.8, -4}, {13, 2.1}, {3.1, -1}};
  const CrossFit f = refineCross(points, {3.2, 2.2, 0.05, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  EXPECT_EQ(f.firstLineInliers, 3u);
  EXPECT_EQ(f.secondLineInliers, 3u);
  EXPECT_NEAR(f.cross.x, 3.0, 1e-14);
  EXPECT_NEAR(f.cross.y, 2.0, 1e-14);
  EXPECT_NEAR(f.cross.angle, 0.0, 1e-15);
  EXPECT_NEAR(f.sigma, 0.2, 1e-14);
  // In the cross's frame: shifts along the lines, then the angle.
  const double variance = 0.04, t1 = 7, t2 = -6, q = 36;
  const FitCovariance& v = f.covariance;
  EXPECT_NEAR(v[0][0], variance * (1.0 / 3 + t2 * t2 / q), 1e-14);
  EXPECT_NEAR(v[1][1], variance * (1.0 / 3 + t1 * t1 / q), 1e-14);
  EXPECT_NEAR(v[0][1], variance * -t1 * t2 / q, 1e-14);
  EXPECT_NEAR(v[0][2], variance * t2 / q, 1e-14);
  EXPECT_NEAR(v[1][2], variance * -t1 / q, 1e-14);
  EXPECT_NEAR(v[2][2], variance / q, 1e-15);
  for (int i = 0; i < fitParameters; ++i) {
    EXPECT_EQ(f.standardError[i], std::sqrt(v[i][i]));
    for (int j = 0; j < fitParameters; ++j) EXPECT_EQ(v[i][j], v[j][i]);
  }
}

// A point at the centre is as near one line as the other: it is shared
// half and half, so that the centre's errors along both lines are those of
// four and a half points a line (on the first line alone it would be four
// along the first line and five across it). Everything else is symmetric:
// the cross is the exact one, sigma^2 = 8 * 0.01 / (9 - 3), and the spread
// along the lines is 2 * (81 + 16 + 16 + 81).
TEST(RefineCross, APointAtTheCentreIsBothLines) {
  const PointSet points = {{-9, 0.1},  {-4, -0.1}, {4, -0.1}, {9, 0.1}, {0.1, -9},
                           {-0.1, -4}, {-0.1, 4},  {0.1, 9},  {0, 0}};
  const CrossFit f = refineCross(points, {0.05, -0.05, 0.01, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  EXPECT_EQ(f.inliers, 9u);
  EXPECT_EQ(f.firstLineInliers, 5u);  // a tie goes to the first line
  EXPECT_NEAR(f.cross.x, 0.0, 1e-15);
  EXPECT_NEAR(f.cross.y, 0.0, 1e-15);
  EXPECT_NEAR(f.cross.angle, 0.0, 1e-15);
  const double variance = 0.08 / 6;
  EXPECT_NEAR(f.sigma, std::sqrt(variance), 1e-15);
  const FitCovariance& v = f.covariance;
  EXPECT_NEAR(v[0][0], variance / 4.5, 1e-16);
  EXPECT_NEAR(v[1][1], variance / 4.5, 1e-16);
  EXPECT_NEAR(v[2][2], variance / 388, 1e-18);
  EXPECT_NEAR(v[0][1], 0.0, 1e-18);
  EXPECT_NEAR(v[0][2], 0.0, 1e-18);
  EXPECT_NEAR(v[1][2], 0.0, 1e-18);
}

// Two points on the diagonal, (0.3, 0.3) and (-0.3, -0.3), are as near one
// line as the other, shared half and half whatever sigma is; the cross is
// still the exact one. Which line each lies on is unknown, and that takes
// from the information (its shares' product times v v^T / sigma^2,
// v = (-t_u, t_w, 2 t_u t_w)): the centre is less well known along the
// other diagonal, where it moves both lines against those points, and its
// x and y errors are correlated.
TEST(RefineCross, PointsOnTheDiagonalLeaveTheCentreOpenAlongTheOther) {
  const double a = 0.3;
  const PointSet points = {{-9, 0.1},  {-4, -0.1}, {4, -0.1}, {9, 0.1}, {0.1, -9},
                           {-0.1, -4}, {-0.1, 4},  {0.1, 9},  {a, a},   {-a, -a}};
  const CrossFit f = refineCross(points, {0.05, -0.05, 0.01, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  // The first fit gives both to the first line; the shares close in on
  // halves, to within the millionth at which they are taken to stand still.
  EXPECT_NEAR(f.cross.x, 0.0, 1e-6);
  EXPECT_NEAR(f.cross.y, 0.0, 1e-6);
  EXPECT_NEAR(f.cross.angle, 0.0, 1e-7);
  const double variance = (0.08 + 2 * a * a) / 7;
  EXPECT_NEAR(f.sigma, std::sqrt(variance), 1e-12);
  // The information in x and y, [[5 - m, m], [m, 5 - m]], m = a^2 / (2
  // sigma^2): 1/5 along the diagonal through the points, 1/(5 - 2m) across.
  const double m = a * a / (2 * variance);
  const FitCovariance& v = f.covariance;
  EXPECT_NEAR(v[0][0], variance * 0.5 * (1 / 5.0 + 1 / (5 - 2 * m)), 1e-12);
  EXPECT_NEAR(v[1][1], v[0][0], 1e-12);
  EXPECT_NEAR(v[0][1], variance * 0.5 * (1 / 5.0 - 1 / (5 - 2 * m)), 1e-12);
  EXPECT_NEAR(v[2][2], variance / (388 + 2 * a * a - 2 * a * a * a * a / variance), 1e-14);
  EXPECT_NEAR(v[0][2], 0.0, 1e-9);
  EXPECT_NEAR(v[1][2], 0.0, 1e-9);
}

// On a noisy scene whose arms' points crowd the centre, the refined cross
// is the fixed point of the two lines' mixture: with each inlier within the
// inlier distance of both lines shared by its chances under the fit's own
// sigma (the library's exp here), every other one its nearer line's, the
// weighted least-squares equations hold (each line through its weighted
// residuals' zero, and the angle's sum (w2 - w1) r1 r2 zero) and sigma^2 is
// the weighted squares over the inliers less 3.
TEST(RefineCross, SharesThePointsNearTheCentreByTheirChances) {
  SceneRandom random{11};
  const CleanScene scene = makeCleanScene(random, 20.0, -7.0, 0.6, 300, 15.0, 0.6);
  const Cross& truth = scene.truth;
  const CrossFit f = refineCross(scene.points, {truth.x + 0.1, truth.y - 0.1, 0.61, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  const Tunables t;
  std::vector<std::int8_t> labels(scene.points.size());
  classifyPoints(scene.points, {f.cross.x, f.cross.y, f.cross.angle}, t, labels.data());
  const double c = std::cos(f.cross.angle), s = std::sin(f.cross.angle);
  const double variance = f.sigma * f.sigma;
  double first = 0, second = 0, angle = 0, squares = 0, n = 0;
  int open = 0;  // shares between 0.01 and 0.99
  for (std::size_t i = 0; i < scene.points.size(); ++i) {
    if (labels[i] == 0) continue;
    const double dx = scene.points[i].x - f.cross.x, dy = scene.points[i].y - f.cross.y;
    const double r1 = -dx * s + dy * c, r2 = dx * c + dy * s;
    double w1 = labels[i] == 1 ? 1.0 : 0.0;
    if (std::fabs(r1) <= t.inlierDistance && std::fabs(r2) <= t.inlierDistance)
      w1 = 1.0 / (1.0 + std::exp((r1 * r1 - r2 * r2) / (2.0 * variance)));
    open += w1 > 0.01 && w1 < 0.99;
    const double w2 = 1.0 - w1;
    first += w1 * r1;
    second += w2 * r2;
    angle += (w2 - w1) * r1 * r2;
    squares += w1 * r1 * r1 + w2 * r2 * r2;
    n += 1.0;
  }
  EXPECT_GT(open, 5);
  EXPECT_EQ(n, static_cast<double>(f.inliers));
  EXPECT_NEAR(first / n, 0.0, 1e-7);
  EXPECT_NEAR(second / n, 0.0, 1e-7);
  EXPECT_NEAR(angle / n, 0.0, 1e-7);
  EXPECT_NEAR(squares / (n - 3), variance, 1e-7 * variance);
}

// The start's band misses the far ends of the arms and takes in a point
// that the true band leaves out: the inliers are taken again around each
// new cross until they stand still, the ends in and that point out.
TEST(RefineCross, TakesTheInliersAgain) {
  PointSet points = onCross(0.0, 0.0, 0.0, {-18, -15, -12, -9, -6, -3, 3, 6, 9, 12, 15, 18});
  points.push_back({10.0, 2.6});  // 2.6 from the first line, 0.6 from the start's
  const Cross start{0.0, 0.5, 0.15, 0.0};
  const std::size_t startInliers =
      classifyPoints(points, {start.x, start.y, start.angle}, {}, nullptr);
  ASSERT_LT(startInliers, points.size() - 1);
  const CrossFit f = refineCross(points, start, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  EXPECT_GT(f.iterations, 1);
  EXPECT_EQ(f.inliers, points.size() - 1);
  EXPECT_NEAR(f.cross.x, 0.0, 1e-12);
  EXPECT_NEAR(f.cross.y, 0.0, 1e-12);
  EXPECT_NEAR(f.cross.angle, 0.0, 1e-13);
}

// The angle stays in the start's quarter turn, whichever it is: the same
// cross (one point more on its first line) a quarter or a whole turn on is
// fitted there; a cross just over the edge of the start's turn is folded
// back into it, its lines trading places.
TEST(RefineCross, KeepsTheStartsTurn) {
  constexpr double quarter = 3.14159265358979323846 / 2;
  PointSet points = onCross(1.0, 2.0, 0.2, {-15, -9, -4, 5, 10, 16});
  points.push_back({1.0 + 7.0 * std::cos(0.2), 2.0 + 7.0 * std::sin(0.2)});
  for (double turn : {-2.0, -1.0, 0.0, 1.0, 4.0}) {
    const double angle = 0.22 + turn * quarter;
    const CrossFit f = refineCross(points, {1.1, 2.1, angle, 0.0}, {});
    ASSERT_TRUE(f.refined) << turn;
    EXPECT_NEAR(f.cross.angle, angle - 0.02, 1e-12) << turn;
    EXPECT_NEAR(f.cross.x, 1.0, 1e-12) << turn;
    // A start a quarter turn on has the other line first.
    EXPECT_EQ(f.firstLineInliers, std::fmod(turn, 2.0) == 0.0 ? 7u : 6u) << turn;
  }

  const double edge = quarter / 2;  // the first turn's upper end
  PointSet overEdge = onCross(1.0, 2.0, edge + 0.01, {-15, -9, -4, 5, 10, 16});
  overEdge.push_back({1.0 + 7.0 * std::cos(edge + 0.01), 2.0 + 7.0 * std::sin(edge + 0.01)});
  const CrossFit f = refineCross(overEdge, {1.0, 2.0, edge - 0.01, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_NEAR(f.cross.angle, edge + 0.01 - quarter, 1e-12);
  EXPECT_EQ(f.cross.angle, canonicalAngle(f.cross.angle));
  EXPECT_EQ(f.firstLineInliers, 6u);
  EXPECT_EQ(f.secondLineInliers, 7u);
  EXPECT_EQ(f.cross.fitness, crossFitness(overEdge, {f.cross.x, f.cross.y, f.cross.angle}));
}

// The edge pixels of an axis-aligned checkerboard lie on whole pixels, on
// both sides of edges at x = 0.5 and y = 0.5: the score is as good anywhere
// between the columns and its optimum may lie half a pixel off on both
// axes; the refit finds the edges between them.
TEST(RefineCross, PixelsEitherSideOfAnEdge) {
  PointSet points;
  for (int along = -15; along <= 16; ++along) {
    for (int side = 0; side <= 1; ++side) {
      points.push_back({static_cast<double>(along), static_cast<double>(side)});
      points.push_back({static_cast<double>(side), static_cast<double>(along)});
    }
  }
  const CrossFit f = refineCross(points, {0.0, 0.0, 0.0, 0.0}, {});
  ASSERT_TRUE(f.refined);
  EXPECT_TRUE(f.converged);
  EXPECT_LT(std::hypot(f.cross.x - 0.5, f.cross.y - 0.5), 0.05);
  EXPECT_NEAR(f.cross.angle, 0.0, 1e-3);
  EXPECT_NEAR(f.sigma, 0.5, 0.02);
}

// What cannot be refined gives back the start, with infinite errors and no
// NaN anywhere.
TEST(RefineCross, DegenerateInputsGiveTheStart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PointSet withNaN = onCross(0, 0, 0, {-9, -5, 4, 8});
  withNaN.push_back({nan, 1.0});
  PointSet oneLine;
  for (double t : {-9.0, -5.0, -1.0, 4.0, 8.0, 12.0}) oneLine.push_back({t, 0.1 * (t > 0)});
  PointSet identical;
  for (int i = 0; i < 5; ++i) {
    identical.push_back({7.1, 0.3});
    identical.push_back({0.3, -4.9});
  }
  const struct {
    const char* name;
    PointSet points;
    FitProblem problem;
  } cases[] = {
      {"no points", {}, FitProblem::tooFewInliers},
      {"three inliers", {{5, 0.1}, {-4, 0}, {0.1, 6}, {50, 50}}, FitProblem::tooFewInliers},
      {"every point far",
       {{90, 90}, {95, 91}, {99, 92}, {91, 97}, {93, 99}},
       FitProblem::tooFewInliers},
      {"one line", oneLine, FitProblem::oneLineOnly},
      {"identical points", identical, FitProblem::noSpread},
      {"a NaN point", withNaN, FitProblem::notFinite},
  };
  const PointSet fine = onCross(0, 0, 0, {-9, -5, 4, 8});
  const Cross start{0.1, 0.05, 0.01, -3.5};
  for (const auto& c : cases) {
    const CrossFit f = refineCross(c.points, start, {});
    EXPECT_FALSE(f.refined) << c.name;
    EXPECT_FALSE(f.converged) << c.name;
    EXPECT_EQ(f.problem, c.problem) << c.name;
    EXPECT_EQ(f.cross.x, start.x) << c.name;
    EXPECT_EQ(f.cross.y, start.y) << c.name;
    EXPECT_EQ(f.cross.angle, start.angle) << c.name;
    EXPECT_EQ(f.cross.fitness, start.fitness) << c.name;
    EXPECT_TRUE(std::isinf(f.sigma)) << c.name;
    for (int i = 0; i < fitParameters; ++i) {
      EXPECT_TRUE(std::isinf(f.standardError[i])) << c.name;
      EXPECT_TRUE(std::isinf(f.covariance[i][i])) << c.name;
    }
    expectNoNaN(f);
  }
  const CrossFit f = refineCross(fine, {0.1, nan, 0.0, -1.0}, {});
  EXPECT_FALSE(f.refined);
  EXPECT_EQ(f.problem, FitProblem::notFinite);
  EXPECT_TRUE(std::isinf(f.sigma));
}

// Scaled or moved far from the origin (with the settings scaled), the
// points give the same cross scaled or moved and the same uncertainties
// scaled, to relative errors of 1e-9.
TEST(RefineCross, ScaleFree) {
  SceneRandom random{42};
  const CleanScene scene = makeCleanScene(random, 3.0, -2.0, 0.4, 150, 18.0, 0.4);
  const Cross start{3.2, -1.9, 0.41, 0.0};
  const CrossFit base = refineCross(scene.points, start, {});
  ASSERT_TRUE(base.refined);
  const struct { double scale, shift; } cases[] = {{1e-3, 0.0}, {1e6, 0.0}, {1.0, 5e6}, {1e3, 5e6}};
  for (const auto& c : cases) {
    PointSet moved;
    for (const Point& p : scene.points)
      moved.push_back({p.x * c.scale + c.shift, p.y * c.scale + c.shift});
    const Tunables t{2.0 * c.scale, 20.0 * c.scale};
    const CrossFit f = refineCross(
        moved, {start.x * c.scale + c.shift, start.y * c.scale + c.shift, start.angle, 0.0}, t);
    ASSERT_TRUE(f.refined) << c.scale << " " << c.shift;
    EXPECT_EQ(f.inliers, base.inliers);
    EXPECT_EQ(f.iterations, base.iterations);
    const double length = 20.0 * c.scale;
    EXPECT_NEAR(f.cross.x, base.cross.x * c.scale + c.shift, 1e-9 * length);
    EXPECT_NEAR(f.cross.y, base.cross.y * c.scale + c.shift, 1e-9 * length);
    EXPECT_NEAR(f.cross.angle, base.cross.angle, 1e-9);
    EXPECT_NEAR(f.sigma / c.scale, base.sigma, 1e-9 * base.sigma);
    EXPECT_NEAR(f.standardError[0] / c.scale, base.standardError[0], 1e-9 * base.standardError[0]);
    EXPECT_NEAR(f.standardError[1] / c.scale, base.standardError[1], 1e-9 * base.standardError[1]);
    EXPECT_NEAR(f.standardError[2], base.standardError[2], 1e-9 * base.standardError[2]);
  }
}

// Over 200 seeded clean scenes the 95% intervals of each parameter hold the
// truth about as often as they should (loosely: the benchmark measures it).
TEST(RefineCross, IntervalsCoverTheTruth) {
  SceneRandom random{7};
  int covered[fitParameters] = {0, 0, 0};
  const int scenes = 200;
  for (int k = 0; k < scenes; ++k) {
    const double angle = 1.4 * random.uniform() - 0.2;
    const CleanScene scene = makeCleanScene(random, 50.0 + 10 * random.uniform(),
                                            80.0 + 10 * random.uniform(), angle, 100, 15.0, 0.3);
    const Cross& truth = scene.truth;
    const CrossFit f =
        refineCross(scene.points, {truth.x + 0.3, truth.y - 0.2, angle + 0.02, 0.0}, {});
    ASSERT_TRUE(f.refined);
    // The angle's error to the nearest quarter turn, as the fit folds.
    const double error[fitParameters] = {f.cross.x - truth.x, f.cross.y - truth.y,
                                         canonicalAngle(f.cross.angle - truth.angle)};
    for (int i = 0; i < fitParameters; ++i)
      covered[i] += std::fabs(error[i]) <= 1.96 * f.standardError[i];
  }
  for (int i = 0; i < fitParameters; ++i) {
    EXPECT_GE(covered[i], 180) << i;
    EXPECT_LE(covered[i], 198) << i;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
