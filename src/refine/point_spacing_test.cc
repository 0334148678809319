/*
 * Compares the grid search with a plain search over all the points, on layouts that strain the
 * grid in different ways, and checks that inputs without a distinct neighbour give 0. The
 * comparison is exact, so both searches must sample and round alike.
 */
#include "refine/point_spacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "refine/clean_scene.h"

namespace morvanta_pso::internal {

namespace {

// Every point's nearest positive distance by looking at all the others.
double bruteMedian(PointSpan points, std::size_t samples) {
  std::vector<double> nearest;
  const std::size_t taken = std::min(samples, points.size());
  for (std::size_t k = 0; k < taken; ++k) {
    // The stride, the distance formula and the upper middle pick match the grid version's;
    // changing one side alone can break the EXPECT_EQ on doubles.
    const Point& p = points[k * points.size() / taken];
    double best = std::numeric_limits<double>::infinity();
    for (const Point& q : points) {
      const double d = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
      if (d > 0.0) best = std::min(best, d);
    }
    if (std::isfinite(best)) nearest.push_back(best);
  }
  if (nearest.empty()) return 0.0;
  std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
  return nearest[nearest.size() / 2];
}

// The grid finds what looking at every point finds, on clouds, lines,
// clusters far apart and copies, sampled or not.
TEST(MedianNearestDistance, AsEveryPairGivesIt) {
  SceneRandom random{3};
  PointSet cloud, lines, clusters, copies, column;
  for (int i = 0; i < 3000; ++i) cloud.push_back({300 * random.uniform(), 50 * random.uniform()});
  lines = makeCleanScene(random, 10, 20, 0.3, 1500, 20, 0.2).points;
  for (int i = 0; i < 400; ++i) {
    const double far = i % 2 == 0 ? 0.0 : 1e5;
    clusters.push_back({far + random.uniform(), far + random.uniform()});
  }
  // The 300 points share seven places, so the expected 1.0 depends on skipping zero distances.
  for (int i = 0; i < 300; ++i) copies.push_back({static_cast<double>(i % 7), 1.0});
  // Zero width and positive height: the grid has a single column of cells.
  for (int i = 0; i < 50; ++i) column.push_back({4.0, 0.25 * i});
  for (const PointSet* points : {&cloud, &lines, &clusters, &copies, &column}) {
    for (std::size_t samples :
         {std::size_t{1}, std::size_t{100}, std::size_t{1024}, points->size()}) {
      EXPECT_EQ(medianNearestDistance(*points, samples), bruteMedian(*points, samples))
          << points->size() << " points, " << samples << " samples";
    }
  }
  EXPECT_EQ(medianNearestDistance(column), 0.25);
  EXPECT_EQ(medianNearestDistance(copies), 1.0);
}

// The first two inputs have fewer than two points; the three copies get past that check and return
// at the zero-extent one, before any grid is built.
TEST(MedianNearestDistance, NoNeighbourIsZero) {
  EXPECT_EQ(medianNearestDistance(PointSet{}), 0.0);
  EXPECT_EQ(medianNearestDistance(PointSet{{1, 2}}), 0.0);
  EXPECT_EQ(medianNearestDistance(PointSet{{1, 2}, {1, 2}, {1, 2}}), 0.0);
}

}  // namespace

}  // namespace morvanta_pso::internal
