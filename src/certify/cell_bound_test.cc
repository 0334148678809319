#include "certify/cell_bound.h"

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simd/targets.h"

#ifndef MORVANTA_EMULATED
#define MORVANTA_EMULATED 0
#endif

namespace morvanta_pso::internal {

namespace {

constexpr double quarterTurn = 1.5707963267948968;

// The cost of one point against a cross, as the score takes it.
double costOf(Point p, double x, double y, double angle, const Tunables& t = {}) {
  const PointSet one{p};
  return -crossFitness(one, {x, y, angle}, t);
}

// Crosses of a cell: its corners, its centre and random ones inside.
std::vector<ParamVector> samplesOf(const Cell& c, int random, std::mt19937_64& rng) {
  std::vector<ParamVector> s;
  for (const double x : {c.x.lo, c.x.hi}) {
    for (const double y : {c.y.lo, c.y.hi}) {
      for (const double t : {c.angle.lo, c.angle.hi}) s.push_back({x, y, t});
    }
  }
  s.push_back({0.5 * c.x.lo + 0.5 * c.x.hi, 0.5 * c.y.lo + 0.5 * c.y.hi,
               0.5 * c.angle.lo + 0.5 * c.angle.hi});
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < random; ++i) {
    const double a = unit(rng), b = unit(rng), t = unit(rng);
    s.push_back({c.x.lo + a * (c.x.hi - c.x.lo), c.y.lo + b * (c.y.hi - c.y.lo),
                 c.angle.lo + t * (c.angle.hi - c.angle.lo)});
  }
  return s;
}

// A small cell around the cross at (100, 100) with angle 0: line 1 along
// the x-axis, line 2 along the y-axis.
const Cell smallCell{{99.9, 100.1}, {99.9, 100.1}, {-0.01, 0.01}};

TEST(PointBound, EachKindOfPointOverACell) {
  struct Case {
    const char* what;
    Point p;
    PointState state;
    double side;        // settled ones
    double leastAbove;  // open ones: least in (leastAbove, leastBelow]
    double leastBelow;
  };
  const Case cases[] = {
      {"beyond the radius of the whole cell", {160, 100}, PointState::outlier, 0, 0, 0},
      {"beyond the distance of both lines everywhere", {110, 110}, PointState::outlier, 0, 0, 0},
      {"near line 1 only, below it", {110, 101}, PointState::line1, -1, 0, 0},
      {"near line 1 only, above it", {90, 98.5}, PointState::line1, 1, 0, 0},
      {"near line 2 only, left of it", {99, 115}, PointState::line2, -1, 0, 0},
      {"on line 1, either side within the cell", {110, 100.05}, PointState::open, 0, -1, 0},
      {"the radius crosses the cell", {120, 101}, PointState::open, 0, 0.6, 1.0},
      {"as near both lines", {101.5, 101.5}, PointState::open, 0, 1.2, 1.5},
      {"the inlier distance crosses the cell", {110, 102}, PointState::open, 0, 1.6, 2.0},
  };
  std::mt19937_64 rng(5);
  const Tunables tunables;
  const CellFrame frame = frameOf(smallCell, tunables);
  const std::vector<ParamVector> samples = samplesOf(smallCell, 2000, rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PointBound b = boundPoint(frame, c.p);
    ASSERT_EQ(static_cast<int>(b.state), static_cast<int>(c.state));
    for (const ParamVector& s : samples) {
      const double cost = costOf(c.p, s[0], s[1], s[2]);
      const double dx = c.p.x - s[0], dy = c.p.y - s[1];
      switch (c.state) {
        case PointState::outlier:
          ASSERT_EQ(cost, tunables.inlierDistance);
          break;
        case PointState::line1:
          ASSERT_NEAR(cost, c.side * (dx * std::sin(s[2]) - dy * std::cos(s[2])), 1e-12);
          break;
        case PointState::line2:
          ASSERT_NEAR(cost, c.side * (dx * std::cos(s[2]) + dy * std::sin(s[2])), 1e-12);
          break;
        case PointState::open:
          ASSERT_GE(cost, b.least);
          break;
      }
    }
    if (c.state == PointState::open) {
      EXPECT_GT(b.least, c.leastAbove);
      EXPECT_LE(b.least, c.leastBelow);
    } else {
      EXPECT_EQ(b.least, 0.0);
      if (c.state != PointState::outlier) {
        EXPECT_EQ(b.side, c.side);
      }
    }
  }
}

// Points settled on their lines, with random sides, against random cells.
TEST(LinearBound, IsTheLeastOverTheCellOfTheSettledSum) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(-50, 50), unit(0, 1);
  const Point origin{10, -5};
  for (int trial = 0; trial < 200; ++trial) {
    SettledSums sums;
    struct Settled {
      Point p;
      int line;
      double side;
    };
    std::vector<Settled> settled;
    const int count = 1 + trial % 40;
    // Some sets lean to one side, so that the sum does not cancel.
    const double lean = (trial % 3) * 0.4;
    for (int i = 0; i < count; ++i) {
      const Settled s{{coord(rng), coord(rng)}, unit(rng) < 0.5 ? 1 : 2,
                      unit(rng) < 0.5 + lean ? 1.0 : -1.0};
      settled.push_back(s);
      settleOnLine(sums, s.line, s.side, s.p.x - origin.x, s.p.y - origin.y);
    }
    const double x = coord(rng), y = coord(rng), t = -0.2 + unit(rng) * 1.4;
    const double wx = unit(rng) * 5, wy = unit(rng) * 5, wt = unit(rng) * 0.3;
    const Cell cell{{x, x + wx}, {y, y + wy}, {t, t + wt}};
    const LinearLeast least = leastOnLines(sums, cell, origin);
    // The sum is affine in the centre, so its least lies on a corner; along
    // the angles a fine scan comes within its step squared of it.
    double scanned = INFINITY;
    const int steps = MORVANTA_EMULATED ? 400 : 4000;  // still within the bound below
    for (const double cx : {cell.x.lo, cell.x.hi}) {
      for (const double cy : {cell.y.lo, cell.y.hi}) {
        for (int k = 0; k <= steps; ++k) {
          const double a = cell.angle.lo + (cell.angle.hi - cell.angle.lo) * k / steps;
          double sum = 0;
          for (const Settled& s : settled) {
            const double dx = s.p.x - cx, dy = s.p.y - cy;
            sum += s.side * (s.line == 1 ? dx * std::sin(a) - dy * std::cos(a)
                                         : dx * std::cos(a) + dy * std::sin(a));
          }
          scanned = std::min(scanned, sum);
        }
      }
    }
    ASSERT_LE(least.least - least.error, scanned) << trial;
    ASSERT_GE(least.least, scanned - 1e-6 * count * 100) << trial;
    ASSERT_GT(least.error, 0.0);
    ASSERT_LT(least.error, 1e-9);
  }
}

// Scenes with points on a cross, around it, and at the score's thresholds of
// one cross: at the inlier distance of its lines, at its radius, as near
// both lines.
PointSet boundScene(std::uint64_t seed, Point& threshold, double& thresholdAngle,
                    const Tunables& t) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1), along(-22, 22), near(-40, 40);
  std::normal_distribution<double> noise(0, 0.6);
  const double cx = 150, cy = 120, angle = 0.4 + 0.1 * static_cast<double>(seed % 5);
  PointSet pts;
  for (int i = 0; i < 120; ++i) {
    const double a = unit(rng) < 0.5 ? angle : angle + M_PI / 2;
    const double s = along(rng), e = noise(rng);
    pts.push_back({cx + s * std::cos(a) - e * std::sin(a), cy + s * std::sin(a) + e * std::cos(a)});
  }
  for (int i = 0; i < 60; ++i) pts.push_back({cx + near(rng), cy + near(rng)});
  threshold = {cx + 0.3, cy - 0.2};
  thresholdAngle = angle + 0.01;
  const double c = std::cos(thresholdAngle), s = std::sin(thresholdAngle);
  const double D = t.inlierDistance, R = t.crossRadius;
  for (int i = 0; i < 20; ++i) {
    const double along1 = -18 + 1.9 * i;
    const double side = i % 2 == 0 ? 1 : -1;
    pts.push_back({threshold.x + along1 * c - side * D * s, threshold.y + along1 * s + side * D * c});
    const double phi = 0.3 * i;
    pts.push_back({threshold.x + R * std::cos(phi), threshold.y + R * std::sin(phi)});
    pts.push_back({threshold.x + 0.05 * i * (c - s), threshold.y + 0.05 * i * (s + c)});
  }
  return pts;
}

// No exact score of a cross in a cell beats the cell's bound: cells down
// nested paths, each bound from its parent's sums and open points as the
// search bounds them, in two sweeps; a million crosses in all, their
// angles also a quarter turn on.
TEST(CellBound, NoScoreInACellBeatsItsBound) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  std::size_t checked = 0;
  std::size_t cornersTighter = 0;  // cells whose corners bound them closer
  int seed = 0;
  const Tunables settings[] = {{}, {0.5, 8.0}, {6.0, 60.0}};
  // A tenth under an emulator, where each score takes ten to twenty times
  // as long: the same kinds of cell and point.
  const long long wanted = MORVANTA_EMULATED ? 100000 : 1000000;
  while (checked < static_cast<std::size_t>(wanted)) {
    const Tunables t = settings[seed % 3];
    Point threshold;
    double thresholdAngle;
    const PointSet pts = boundScene(static_cast<std::uint64_t>(seed++), threshold, thresholdAngle, t);
    const Point origin{150, 120};
    for (int path = 0; path < 10; ++path) {
      // The path heads for a cross near the scene's, the threshold cross for
      // some paths, which puts it on a cell's corner.
      const bool onThreshold = path % 3 == 0;
      const double tx = onThreshold ? threshold.x : 150 + (unit(rng) - 0.5) * 4;
      const double ty = onThreshold ? threshold.y : 120 + (unit(rng) - 0.5) * 4;
      const double tt = onThreshold ? thresholdAngle : 0.3 + unit(rng) * 0.6;
      Cell cell{{100, 200}, {70, 170}, {-0.2, -0.2 + quarterTurn}};
      if (onThreshold) cell = {{threshold.x, 200}, {threshold.y, 170}, {thresholdAngle, 1.3}};
      SettledSums sums;
      std::vector<std::uint32_t> open(pts.size());
      for (std::size_t i = 0; i < pts.size(); ++i) open[i] = static_cast<std::uint32_t>(i);
      for (int depth = 0; depth < 48; ++depth) {
        const CellFrame frame = frameOf(cell, t);
        SweepSums first, second;
        const std::size_t half = open.size() / 2;
        boundSweep(pts, origin, frame, open.data(), half, first);
        boundSweep(pts, origin, frame, open.data() + half, open.size() - half, second);
        addSettled(sums, first.settled);
        addSettled(sums, second.settled);
        OpenSums openSums;
        openSums.count = first.open.size() + second.open.size();
        openSums.least = first.openLeast + second.openLeast;
        openSums.atCentre = first.openAtCentre + second.openAtCentre;
        addCorners(openSums.corners, first.corners);
        addCorners(openSums.corners, second.corners);
        const CellCosts costs = cellCosts(sums, openSums, pts.size(), cell, frame, origin);
        const double byPoints = safeCellCost(sums, leastOnLines(sums, cell, origin),
                                             openSums.least, pts.size(), frame);
        cornersTighter += frame.byCorners && costs.least > byPoints;
        for (const ParamVector& s : samplesOf(cell, 10, rng)) {
          const double f = crossFitness(pts, s, t);
          ASSERT_LE(f, -costs.least) << "seed " << seed << " path " << path << " depth " << depth;
          ASSERT_LE(crossFitness(pts, {s[0], s[1], s[2] + M_PI / 2}, t), -costs.least);
          checked += 2;
        }
        if (depth == 47 && !onThreshold) {
          // Down to a speck, the bound meets the score.
          const double centre = crossFitness(pts, {frame.xc, frame.yc, frame.tc}, t);
          EXPECT_LE(-costs.least - centre, 1e-3 * std::fabs(centre));
        }
        open = first.open;
        open.insert(open.end(), second.open.begin(), second.open.end());
        Cell low, high;
        ASSERT_TRUE(halveCell(cell, t.crossRadius, low, high));
        const bool lowHolds = onThreshold ? true
                                          : (tx <= low.x.hi && ty <= low.y.hi && tt <= low.angle.hi &&
                                             tx >= low.x.lo && ty >= low.y.lo && tt >= low.angle.lo);
        cell = lowHolds ? low : high;
      }
    }
  }
  EXPECT_GT(cornersTighter, checked / 400);
}

// The corners bound the open points' part min(s1 d1, s2 d2, D) (signs at
// the cell's centre) over the whole cell, not only at its corners: along
// the angle it bends up where a point's sign changes, which the bound's bend
// must take. Points among the centres, and across line 1 further out; the
// part scanned finely over the angles at each corner of the centres.
TEST(CellBound, TheCornersBoundTheOpenPointsOverTheAnglesWhereTheyBend) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(0, 1);
  const Tunables t;
  const double D = t.inlierDistance;
  const Point origin{0, 0};
  int bent = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const double xc = 10 * unit(rng), yc = 10 * unit(rng), tc = 0.2 + unit(rng);
    const double hx = 0.05 + 0.5 * unit(rng), hy = 0.05 + 0.5 * unit(rng);
    const double h = 0.02 + 0.1 * unit(rng);
    const Cell cell{{xc - hx, xc + hx}, {yc - hy, yc + hy}, {tc - h, tc + h}};
    const CellFrame frame = frameOf(cell, t);
    if (!frame.byCorners) continue;
    PointSet pts;
    for (int i = 0; i < 5; ++i) {
      // Among the centres, where a line turning about a corner passes
      // square to the point inside the arc; or along line 1, a little across
      // it, on the other side at some corners.
      if (i < 4) {
        pts.push_back({xc + (2 * unit(rng) - 1) * hx, yc + (2 * unit(rng) - 1) * hy});
        continue;
      }
      const double along = (4 + 15 * unit(rng)) * (unit(rng) < 0.5 ? -1 : 1);
      const double across = (2 * unit(rng) - 1) * (hx + hy) * 0.5;
      pts.push_back({xc + along * std::cos(tc) - across * std::sin(tc),
                     yc + along * std::sin(tc) + across * std::cos(tc)});
    }
    std::vector<std::uint32_t> all(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    SweepSums sweep;
    boundSweep(pts, origin, frame, all.data(), all.size(), sweep);
    if (sweep.open.empty()) continue;
    bent += sweep.corners.bend > 0;
    // Outliers beside them keep the bound above 0, where it is not cut off.
    SettledSums outliers;
    outliers.outliers = 10;
    const double bound =
        safeCornerCost(outliers, sweep.corners, sweep.open.size(), pts.size(), frame, origin);
    double least = INFINITY;
    for (const double x : {cell.x.lo, cell.x.hi}) {
      for (const double y : {cell.y.lo, cell.y.hi}) {
        for (int k = 0; k <= 256; ++k) {
          const double angle = cell.angle.lo + (cell.angle.hi - cell.angle.lo) * k / 256;
          double sum = 0;
          for (const std::uint32_t i : sweep.open) {
            const double dx = pts[i].x - x, dy = pts[i].y - y;
            const double cdx = pts[i].x - frame.xc, cdy = pts[i].y - frame.yc;
            const double s1 = cdx * frame.sinC - cdy * frame.cosC > 0 ? 1 : -1;
            const double s2 = cdx * frame.cosC + cdy * frame.sinC > 0 ? 1 : -1;
            const double d1 = dx * std::sin(angle) - dy * std::cos(angle);
            const double d2 = dx * std::cos(angle) + dy * std::sin(angle);
            sum += std::min({s1 * d1, s2 * d2, D});
          }
          least = std::min(least, sum);
        }
      }
    }
    ASSERT_LE(bound, 10 * D + least) << "trial " << trial;
  }
  EXPECT_GT(bent, 500);
}

// The sums of a sweep one point at a time, from boundPoint: the k-th
// point's costs added to lane k % 8 of each sum, the lanes then added in
// order.
SweepSums sweepOneByOne(const PointSet& pts, Point origin, const CellFrame& frame,
                        const std::vector<std::uint32_t>& open) {
  SweepSums out;
  double least[8] = {}, atCentre[8] = {}, corner[cellCorners][8] = {}, size[8] = {}, bend[8] = {};
  for (std::size_t k = 0; k < open.size(); ++k) {
    const std::uint32_t i = open[k];
    const std::size_t lane = k % 8;
    const PointBound b = boundPoint(frame, pts[i]);
    // Zero for all but the open points.
    for (int c = 0; c < cellCorners; ++c) corner[c][lane] += b.corner[c];
    size[lane] += b.size;
    bend[lane] += b.bend;
    if (b.state == PointState::outlier) {
      ++out.settled.outliers;
    } else if (b.state == PointState::open) {
      least[lane] += b.least;
      atCentre[lane] += b.atCentre;
      out.open.push_back(i);
    } else {
      settleOnLine(out.settled, b.state == PointState::line1 ? 1 : 2, b.side,
                   pts[i].x - origin.x, pts[i].y - origin.y);
    }
  }
  const auto total = [](const double (&lanes)[8]) {
    double t = lanes[0];
    for (int j = 1; j < 8; ++j) t += lanes[j];
    return t;
  };
  out.openLeast = total(least);
  out.openAtCentre = total(atCentre);
  for (int c = 0; c < cellCorners; ++c) out.corners.corner[c] = total(corner[c]);
  out.corners.size = total(size);
  out.corners.bend = total(bend);
  return out;
}

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same bits in every sum and the same open points.
void expectSameSums(const SweepSums& got, const SweepSums& want) {
  ASSERT_EQ(got.open, want.open);
  ASSERT_EQ(got.settled.outliers, want.settled.outliers);
  ASSERT_EQ(got.settled.onLines, want.settled.onLines);
  for (const auto& [a, b] : {std::pair{got.openLeast, want.openLeast},
                             {got.openAtCentre, want.openAtCentre},
                             {got.settled.n1, want.settled.n1},
                             {got.settled.x1, want.settled.x1},
                             {got.settled.y1, want.settled.y1},
                             {got.settled.n2, want.settled.n2},
                             {got.settled.x2, want.settled.x2},
                             {got.settled.y2, want.settled.y2},
                             {got.settled.rounded, want.settled.rounded},
                             {got.corners.size, want.corners.size},
                             {got.corners.bend, want.corners.bend}}) {
    ASSERT_EQ(bitsOf(a), bitsOf(b));
  }
  for (int c = 0; c < cellCorners; ++c) {
    ASSERT_EQ(bitsOf(got.corners.corner[c]), bitsOf(want.corners.corner[c])) << c;
  }
}

// Goes back to the widest target when a test ends, failed or not.
struct ChosenTargetReset {
  ~ChosenTargetReset() { simd::setChosenTargetForTest(std::nullopt); }
};

// Every pass this CPU runs gives the bits of boundPoint, point by point, in
// nested cells of scenes with points at the score's thresholds, for sweeps
// of every length round a vector's and a block's, and for a cell's two
// halves swept at once.
TEST(PointPass, EveryPassGivesTheBitsOfEachPointsBound) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(0, 1);
  const Tunables t;
  int passesRun = 0;
  const ChosenTargetReset reset;
  for (const PointPass& pass : pointPasses()) {
    if (!pass.available()) continue;
    ++passesRun;
    SCOPED_TRACE(pass.name);
    simd::setChosenTargetForTest(pass.target);
    ASSERT_EQ(&pointPasses().chosen(), &pass);
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
      Point threshold;
      double thresholdAngle;
      const PointSet pts = boundScene(seed, threshold, thresholdAngle, t);
      const Point origin{150, 120};
      Cell cell{{100, 200}, {70, 170}, {-0.2, -0.2 + quarterTurn}};
      std::vector<std::uint32_t> open(pts.size());
      for (std::size_t i = 0; i < pts.size(); ++i) open[i] = static_cast<std::uint32_t>(i);
      for (int depth = 0; depth < 40 && !open.empty(); ++depth) {
        const CellFrame frame = frameOf(cell, t);
        for (const std::size_t length : {open.size(), std::size_t(1), std::size_t(7),
                                         std::size_t(9), std::size_t(257)}) {
          const std::vector<std::uint32_t> some(open.begin(),
                                                open.begin() + std::min(length, open.size()));
          SweepSums got;
          boundSweep(pts, origin, frame, some.data(), some.size(), got);
          ASSERT_NO_FATAL_FAILURE(expectSameSums(got, sweepOneByOne(pts, origin, frame, some)))
              << depth;
        }
        {
          // Both halves at once, as the search bounds a parent's children on
          // one thread: each half's bits those of its own sweep.
          Cell low, high;
          ASSERT_TRUE(halveCell(cell, t.crossRadius, low, high));
          const CellFrame lowFrame = frameOf(low, t), highFrame = frameOf(high, t);
          SweepSums lowSums, highSums;
          boundSweepTwice(pts, origin, lowFrame, highFrame, open.data(), open.size(), lowSums,
                          highSums);
          ASSERT_NO_FATAL_FAILURE(expectSameSums(lowSums, sweepOneByOne(pts, origin, lowFrame, open)));
          ASSERT_NO_FATAL_FAILURE(
              expectSameSums(highSums, sweepOneByOne(pts, origin, highFrame, open)));
        }
        SweepSums all;
        boundSweep(pts, origin, frame, open.data(), open.size(), all);
        open = all.open;
        Cell low, high;
        ASSERT_TRUE(halveCell(cell, t.crossRadius, low, high));
        cell = unit(rng) < 0.5 ? low : high;
        if (depth % 4 == 0) {
          // Now and then towards the threshold cross, whose points then lie
          // on the cell's tests.
          const bool lowHolds = threshold.x <= low.x.hi && threshold.y <= low.y.hi &&
                                thresholdAngle <= low.angle.hi && threshold.x >= low.x.lo &&
                                threshold.y >= low.y.lo && thresholdAngle >= low.angle.lo;
          cell = lowHolds ? low : high;
        }
      }
    }
  }
  EXPECT_GE(passesRun, 1);
}

TEST(HalveCell, TheWidestSideFirstTiesInTheOrderXYAngle) {
  // Side 0 is x, 1 is y, 2 the angle (its width times the radius, 10);
  // -1: no side can be halved.
  struct Case {
    Cell cell;
    int halved;
  };
  const double tiny = 1e-300, next = std::nextafter(tiny, 1.0);
  const Case cases[] = {
      {{{0, 4}, {0, 2}, {0, 0.1}}, 0},
      {{{0, 2}, {0, 4}, {0, 0.1}}, 1},
      {{{0, 1}, {0, 1}, {0, 0.3}}, 2},
      {{{0, 2}, {0, 2}, {0, 0.2}}, 0},                // three equal
      {{{0, 1}, {5, 7}, {0, 0.2}}, 1},                // y and the angle equal
      {{{tiny, next}, {0, 1}, {0, 0.01}}, 1},         // x has no double between
      {{{tiny, next}, {tiny, next}, {0, 0.01}}, 2},   // the narrowest left
      {{{tiny, next}, {tiny, next}, {tiny, next}}, -1},
  };
  for (const Case& c : cases) {
    Cell low{}, high{};
    const bool halved = halveCell(c.cell, 10.0, low, high);
    ASSERT_EQ(halved, c.halved >= 0) << c.halved;
    if (!halved) continue;
    Range Cell::* const sides[3] = {&Cell::x, &Cell::y, &Cell::angle};
    for (int d = 0; d < 3; ++d) {
      const Range& r = c.cell.*sides[d];
      const Range &l = low.*sides[d], &h = high.*sides[d];
      if (d == c.halved) {
        const double mid = 0.5 * r.lo + 0.5 * r.hi;
        EXPECT_TRUE(l.lo == r.lo && l.hi == mid && h.lo == mid && h.hi == r.hi) << d;
      } else {
        EXPECT_TRUE(l.lo == r.lo && l.hi == r.hi && h.lo == r.lo && h.hi == r.hi) << d;
      }
    }
  }
}

TEST(Gap, RelativeToTheFitnessOrOneOutlierNearAPerfectFit) {
  struct Case {
    double best, upper, gap;
    bool within;
  };
  const Case cases[] = {
      {-1000, -999.999, 1e-6, true},  {-1000, -999.998, 1e-6, false},
      {-0.0, 0.0, 0, true},           {-0.5, -0.5 + 1.5e-6, 1e-6, true},
      {-0.5, -0.5 + 2.5e-6, 1e-6, false}, {-10, -10, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withinGap(c.best, c.upper, c.gap, 2.0), c.within) << c.best << " " << c.upper;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
