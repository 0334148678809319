/*
 * Counting-sorts the points into a grid, then searches outward from each sampled point for a
 * distinct neighbour and picks the middle of the distances found. The bounding box comes first,
 * since it sets the grid's origin and cell side. The index holds point numbers, not coordinates,
 * so building and searching must be given the same points in the same order.
 */
#include "refine/point_spacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvanta_pso::internal {

namespace {

// The points sorted into square cells, about one a cell on average.
struct CellIndex {
  double xMin = 0.0;
  double yMin = 0.0;
  double cell = 1.0;
  long columns = 1;
  long rows = 1;
  std::vector<std::uint32_t> start;  // per cell, into `order`; one more at the end
  std::vector<std::uint32_t> order;  // point indices, cell by cell

  // The clamp takes in points on the far edge: with cell 2 and 4 columns, x = xMin + 8 gives 4,
  // which becomes column 3.
  long column(double x) const {
    return std::min(columns - 1, static_cast<long>((x - xMin) / cell));
  }
  long row(double y) const { return std::min(rows - 1, static_cast<long>((y - yMin) / cell)); }
};

// Needs a positive width or height, or the cell side would be 0. Sixteen points over 8 by 3 give
// cell 2, 4 columns and 2 rows; a zero height still gets one row.
CellIndex indexPoints(PointSpan points, double xMin, double yMin, double width, double height) {
  CellIndex g;
  g.xMin = xMin;
  g.yMin = yMin;
  const double side = std::max(width, height);
  const double perSide = std::min(2048.0, std::ceil(std::sqrt(static_cast<double>(points.size()))));
  g.cell = side / perSide;
  g.columns = std::max(1L, static_cast<long>(std::ceil(width / g.cell)));
  g.rows = std::max(1L, static_cast<long>(std::ceil(height / g.cell)));
  std::vector<std::uint32_t> cellOf(points.size());
  g.start.assign(static_cast<std::size_t>(g.columns * g.rows) + 1, 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    cellOf[i] = static_cast<std::uint32_t>(g.row(points[i].y) * g.columns + g.column(points[i].x));
    ++g.start[cellOf[i] + 1];
  }
  // Counts went in one slot up, so the running sum leaves each cell's first position in its own
  // slot: counts 2, 0, 3 become 0, 2, 2, 5.
  for (std::size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  g.order.resize(points.size());
  std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    g.order[fill[cellOf[i]]++] = static_cast<std::uint32_t>(i);
  }
  return g;
}

// The nearest positive distance from p, ring by ring of cells around its
// own: once the best is within the inner edge of the next ring, no farther
// cell can hold a nearer point.
double nearestFrom(PointSpan points, const CellIndex& g, Point p) {
  const long c0 = g.column(p.x);
  const long r0 = g.row(p.y);
  double best = std::numeric_limits<double>::infinity();
  const long rings = std::max(g.columns, g.rows);
  for (long k = 0; k <= rings; ++k) {
    for (long r = r0 - k; r <= r0 + k; ++r) {
      if (r < 0 || r >= g.rows) continue;
      const bool edgeRow = r == r0 - k || r == r0 + k;
      for (long c = c0 - k; c <= c0 + k; c += edgeRow ? 1 : 2 * k) {
        if (c >= 0 && c < g.columns) {
          const std::size_t cell = static_cast<std::size_t>(r * g.columns + c);
          for (std::uint32_t j = g.start[cell]; j < g.start[cell + 1]; ++j) {
            const Point& q = points[g.order[j]];
            const double dx = q.x - p.x;
            const double dy = q.y - p.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > 0.0 && d < best) best = d;
          }
        }
        if (k == 0) break;
      }
    }
    // p may sit at the edge of its cell, so ring k settles only distances up to k cells: with cell
    // 2, a best of 3 goes on after ring 1 and stops after ring 2.
    if (best <= static_cast<double>(k) * g.cell) break;
  }
  return best;
}

}  // namespace

double medianNearestDistance(PointSpan points, std::size_t samples) {
  if (points.size() < 2 || samples == 0) return 0.0;
  double xMin = points[0].x, xMax = points[0].x, yMin = points[0].y, yMax = points[0].y;
  for (const Point& p : points) {
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  if (!(xMax > xMin) && !(yMax > yMin)) return 0.0;
  const CellIndex g = indexPoints(points, xMin, yMin, xMax - xMin, yMax - yMin);
  const std::size_t taken = std::min(samples, points.size());
  std::vector<double> nearest;
  nearest.reserve(taken);
  for (std::size_t k = 0; k < taken; ++k) {
    // Multiplying before dividing keeps the stride even: 4 samples of 10 points take indices 0, 2,
    // 5 and 7.
    const double d = nearestFrom(points, g, points[k * points.size() / taken]);
    if (std::isfinite(d)) nearest.push_back(d);
  }
  if (nearest.empty()) return 0.0;
  // An even count takes the upper middle value, not an average: of 4 distances, the third
  // smallest.
  const std::size_t middle = nearest.size() / 2;
  std::nth_element(nearest.begin(), nearest.begin() + middle, nearest.end());
  return nearest[middle];
}

}  // namespace morvanta_pso::internal
