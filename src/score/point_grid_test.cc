#include "score/point_grid.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

double distance(const Point& p, double x0, double y0) {
  const double dx = p.x - x0;
  const double dy = p.y - y0;
  return std::sqrt(dx * dx + dy * dy);
}

// Points on the rim of each centre's disc (as far out as a point can be and
// still be within crossRadius), a little past it, and inside it.
PointSet rimsAndInsides(const std::vector<Point>& centres, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> turn(0, 2 * M_PI), unit(0, 1);
  PointSet points;
  for (const Point& c : centres) {
    for (int i = 0; i < 400; ++i) {
      const double a = i < 8 ? i * M_PI / 4 : turn(rng);
      Point p{c.x + crossRadius * std::cos(a), c.y + crossRadius * std::sin(a)};
      while (distance(p, c.x, c.y) > crossRadius) {
        p = {std::nextafter(p.x, c.x), std::nextafter(p.y, c.y)};
      }
      points.push_back(p);
      points.push_back({c.x + 1.01 * crossRadius * std::cos(a), c.y + 1.01 * crossRadius * std::sin(a)});
      const double r = crossRadius * std::sqrt(unit(rng));
      points.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }
  return points;
}

// Every point within crossRadius of a centre is picked, whatever the box,
// wherever the centre falls on a cell; and the points of the grid that are
// two cells beyond reach are left out.
TEST(PointGrid, PicksEveryPointWithinReachOfACentre) {
  const struct {
    ParamVector lower, upper;
  } boxes[] = {
      {{0.0, 0.0}, {300.0, 300.0}},
      {{-1e6, -1e6}, {1e6, 1e6}},
      {{10.0, 10.0}, {10.0, 10.0}},
      {{-3.7, 2.2}, {41.3, 1000.0}},
  };
  std::mt19937_64 rng(5);
  for (const auto& box : boxes) {
    const double x0 = box.lower[0], x1 = box.upper[0];
    const double y0 = box.lower[1], y1 = box.upper[1];
    std::uniform_real_distribution<double> inX(x0, x1), inY(y0, y1);
    std::vector<Point> centres = {
        {x0, y0}, {x1, y1}, {x0, y1}, {(x0 + x1) / 2, (y0 + y1) / 2},
        {x0 - 2 * crossRadius, y0}, {x1 + 60, y1 + 60}, {x0 - 1e9, (y0 + y1) / 2},
    };
    for (int i = 0; i < 30; ++i) centres.push_back({inX(rng), inY(rng)});
    // Discs whose leftmost, rightmost, lowest or highest point is a hair
    // past a cell's edge.
    const PointGrid cells = buildPointGrid({}, box.lower, box.upper);
    for (int k = 0; k < 3; ++k) {
      const double hair = std::ldexp(1e-3, -2 * k);
      const double edgeX = cells.originX + (12 + 20 * k) * cells.cellSize;
      const double edgeY = cells.originY + (9 + 20 * k) * cells.cellSize;
      centres.push_back({edgeX + crossRadius - hair, edgeY + crossRadius - hair});
      centres.push_back({edgeX - crossRadius + hair, edgeY - crossRadius + hair});
    }
    const PointSet points = rimsAndInsides(centres, rng);
    const PointGrid grid = buildPointGrid(points, box.lower, box.upper);
    for (std::size_t first = 0; first < centres.size(); first += 7) {
      std::vector<double> xs, ys;
      for (std::size_t j = first; j < std::min(centres.size(), first + 7); ++j) {
        xs.push_back(centres[j].x);
        ys.push_back(centres[j].y);
      }
      PointSelection selection;
      selectNearPoints(points, grid, xs.data(), ys.data(), static_cast<int>(xs.size()), selection);
      std::vector<bool> picked(points.size());
      for (std::uint32_t i : selection.picked) picked[i] = true;
      for (std::size_t i = 0; i < points.size(); ++i) {
        double nearest = HUGE_VAL;
        for (std::size_t j = 0; j < xs.size(); ++j) {
          nearest = std::min(nearest, distance(points[i], xs[j], ys[j]));
        }
        if (nearest <= crossRadius) {
          ASSERT_TRUE(picked[i]) << "box " << (&box - boxes) << " point " << i << " ("
                                 << points[i].x << ", " << points[i].y << ")";
        }
        const bool inGrid = grid.cellOf[i] != grid.columns * grid.rows;
        if (inGrid && nearest > crossRadius + 2 * grid.cellSize) {
          ASSERT_FALSE(picked[i]) << "box " << (&box - boxes) << " point " << i;
        }
      }
    }
  }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameGrid(const PointGrid& threads, const PointGrid& one, const char* what) {
  EXPECT_TRUE(sameBits(threads.originX, one.originX))
      << what << ": " << threads.originX << " " << one.originX;
  EXPECT_TRUE(sameBits(threads.originY, one.originY))
      << what << ": " << threads.originY << " " << one.originY;
  EXPECT_TRUE(sameBits(threads.cellSize, one.cellSize)) << what;
  EXPECT_EQ(threads.columns, one.columns) << what;
  EXPECT_EQ(threads.rows, one.rows) << what;
  EXPECT_TRUE(threads.cellOf == one.cellOf) << what;
}

// Threads build the grid one thread builds, bit for bit: the points' bounds
// come out the same whichever slice holds the extremes and wherever NaNs
// are (a NaN first point makes the bounds NaN; a NaN later on is passed
// over, even where a thread's slice starts with it).
TEST(PointGrid, ThreadsBuildTheSameGrid) {
  constexpr std::size_t n = 300000;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coordinate(-50.0, 400.0);
  PointSet cloud(n);
  for (Point& p : cloud) p = {coordinate(rng), coordinate(rng)};
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, Point>> set;  // points put in place
    ParamVector lower, upper;
  };
  const Case cases[] = {
      {"a cloud in the box", {}, {0.0, 0.0}, {300.0, 300.0}},
      {"extremes in the last slice",
       {{n - 1, {-900.0, 2e3}}, {n - 2, {5e3, -700.0}}},
       {-1e6, -1e6},
       {1e6, 1e6}},
      {"a NaN first point", {{0, {nan, nan}}}, {0.0, 0.0}, {300.0, 300.0}},
      {"NaNs later on", {{n / 5, {nan, 3.0}}, {n - 1, {7.0, nan}}}, {0.0, 0.0}, {300.0, 300.0}},
      {"a run of NaNs, the extremes just after it", {}, {-1e6, -1e6}, {1e6, 1e6}},
  };
  ThreadPool pool(6);
  for (const Case& c : cases) {
    PointSet points = cloud;
    for (const auto& [i, p] : c.set) points[i] = p;
    if (std::strcmp(c.what, "a run of NaNs, the extremes just after it") == 0) {
      // Longer than any thread's slice, so that one starts within it.
      for (std::size_t i = n / 2 - 20000; i < n / 2 + 20000; ++i) points[i] = {nan, nan};
      points[n / 2 + 20000] = {-3e3, 4e3};
      points[n / 2 + 20001] = {3e3, -4e3};
    }
    const PointGrid one = buildPointGrid(points, c.lower, c.upper);
    const PointGrid threads = buildPointGrid(points, c.lower, c.upper, Tunables{}, &pool);
    expectSameGrid(threads, one, c.what);
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
