#include "score/point_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "threads/pool_items.h"
#include "threads/populate_pages.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// Cells wider than this make a pass score points that are far from every
// centre; narrower ones make the table of active cells outgrow the L1 cache.
constexpr double minCellSize = 2.5;
constexpr int maxCellsPerSide = 200;
// Slack around each disc and around the grid, far above any rounding in a
// point's cell or in its distance from a centre.
constexpr double margin = 1e-3;

// Marks the cells that may hold a point within the grid's radius of the centre
// (x0, y0); the cell past the grid is marked when the reach goes beyond the
// grid.
void markDisc(const PointGrid& grid, double x0, double y0, std::uint8_t* active) {
  const double reach = grid.tunables.crossRadius + margin;
  const double width = grid.columns * grid.cellSize;
  const double height = grid.rows * grid.cellSize;
  const double x = x0 - grid.originX;
  const double y = y0 - grid.originY;
  if (!(x - reach >= margin && x + reach <= width - margin && y - reach >= margin &&
        y + reach <= height - margin)) {
    active[grid.columns * grid.rows] = 1;
  }
  if (grid.columns == 0 || grid.rows == 0) return;
  const auto clampedCell = [&](double v, int cells) {
    if (!(v > 0)) return 0;
    const double c = v / grid.cellSize;  // cut to an integer, as floor would
    return c >= cells ? cells - 1 : static_cast<int>(c);
  };
  const int r0 = clampedCell(y - reach, grid.rows);
  const int r1 = clampedCell(y + reach, grid.rows);
  // In each row the cells within reach are one run of columns, found from
  // the half-width of the disc (widened by the margin) at the row's nearest
  // edge. A cell more is only a few more points scored; testing every cell
  // of the disc's square cost a small run a good part of its time.
  for (int r = r0; r <= r1; ++r) {
    const double lo = r * grid.cellSize;
    const double dy = std::max({lo - y, 0.0, y - (lo + grid.cellSize)});
    const double room = reach * reach - dy * dy;
    if (!(room >= 0)) continue;
    const double half = std::sqrt(room);
    if (x + half < 0 || x - half > width) continue;
    const int first = clampedCell(x - half, grid.columns);
    const int last = clampedCell(x + half, grid.columns);
    std::memset(active + static_cast<std::size_t>(r) * grid.columns + first, 1,
                static_cast<std::size_t>(last - first + 1));
  }
}

// Below this many points one thread builds the grid about as fast as a
// pool would share it.
constexpr std::size_t leastPointsToShare = 100000;
constexpr int slicesPerThread = 4;

struct Slice {
  std::size_t begin;
  std::size_t end;
};

// [0, count) cut into a few slices a thread, in order.
std::vector<Slice> slicesOf(std::size_t count, int threads) {
  const std::size_t n = static_cast<std::size_t>(threads) * slicesPerThread;
  std::vector<Slice> slices(n);
  for (std::size_t j = 0; j < n; ++j) slices[j] = {count * j / n, count * (j + 1) / n};
  return slices;
}

struct Bounds {
  double x0, y0, x1, y1;
};

// The bounds of `b` and `q` as a pass over b's points then q's would find
// them: std::min and std::max keep the value they already hold on a tie
// and on a NaN.
Bounds widened(const Bounds& b, const Bounds& q) {
  return {std::min(b.x0, q.x0), std::min(b.y0, q.y0), std::max(b.x1, q.x1), std::max(b.y1, q.y1)};
}

// The bounds of points [begin, end), starting from those of `first`.
Bounds boundsOf(PointSpan points, std::size_t begin, std::size_t end, const Point& first) {
  double px0 = first.x, py0 = first.y, px1 = px0, py1 = py0;
  for (std::size_t i = begin; i < end; ++i) {
    const Point& p = points[i];
    px0 = std::min(px0, p.x);
    py0 = std::min(py0, p.y);
    px1 = std::max(px1, p.x);
    py1 = std::max(py1, p.y);
  }
  return {px0, py0, px1, py1};
}

// The cells of points [begin, end), each a point's own.
void placePoints(PointSpan points, std::size_t begin, std::size_t end, PointGrid& grid) {
  const std::uint16_t outside = static_cast<std::uint16_t>(grid.columns * grid.rows);
  for (std::size_t i = begin; i < end; ++i) {
    const double cx = (points[i].x - grid.originX) / grid.cellSize;
    const double cy = (points[i].y - grid.originY) / grid.cellSize;
    if (cx >= 0 && cx < grid.columns && cy >= 0 && cy < grid.rows) {
      grid.cellOf[i] = static_cast<std::uint16_t>(static_cast<int>(cy) * grid.columns +
                                                  static_cast<int>(cx));
    } else {
      grid.cellOf[i] = outside;
    }
  }
}

}  // namespace

PointGrid buildPointGrid(PointSpan points, const ParamVector& lower, const ParamVector& upper,
                         const Tunables& tunables, ThreadPool* pool) {
  if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many points");
  }
  if (pool != nullptr && (pool->size() == 1 || points.size() < leastPointsToShare)) pool = nullptr;
  const std::vector<Slice> slices =
      pool != nullptr ? slicesOf(points.size(), pool->size()) : std::vector<Slice>{};
  PointGrid grid;
  grid.tunables = tunables;
  grid.radiusLimit = radiusSquaredLimit(tunables.crossRadius);
  const double radius = tunables.crossRadius;
  if (pool != nullptr) {
    // Fresh memory, faulted in on every thread before it is zeroed here.
    grid.cellOf.reserve(points.size());
    populatePages(*pool, grid.cellOf.data(), points.size() * sizeof(std::uint16_t),
                  smallPagesSliceBytes);
  }
  grid.cellOf.resize(points.size());
  if (lower.size() >= 2 && upper.size() >= 2) {
    // The region the discs reach, cut down to where the points are: a wide
    // box over a small cloud still gets cells of the cloud's scale.
    const double pad = radius + 1.0;
    double x0 = lower[0] - pad, y0 = lower[1] - pad;
    double x1 = upper[0] + pad, y1 = upper[1] + pad;
    if (!points.empty()) {
      Bounds b;
      if (pool != nullptr) {
        // Each slice starts from the first point, as the whole pass does:
        // a slice that started from a NaN of its own would pass over all
        // its points. Then the same values, a NaN first point's included,
        // as one pass over all the points.
        std::vector<Bounds> part(slices.size());
        runPoolItems(*pool, slices.size(), [&](std::size_t j) {
          part[j] = boundsOf(points, slices[j].begin, slices[j].end, points[0]);
        });
        b = part[0];
        for (std::size_t j = 1; j < part.size(); ++j) b = widened(b, part[j]);
      } else {
        b = boundsOf(points, 0, points.size(), points[0]);
      }
      double px0 = b.x0, py0 = b.y0, px1 = b.x1, py1 = b.y1;
      px0 -= 1.0;
      py0 -= 1.0;
      px1 += 1.0;
      py1 += 1.0;
      if (px0 < x1 && px1 > x0 && py0 < y1 && py1 > y0) {
        x0 = std::max(x0, px0);
        y0 = std::max(y0, py0);
        x1 = std::min(x1, px1);
        y1 = std::min(y1, py1);
      }
    }
    grid.originX = x0;
    grid.originY = y0;
    const double spanX = x1 - grid.originX;
    const double spanY = y1 - grid.originY;
    if (std::isfinite(spanX) && std::isfinite(spanY) && spanX > 0 && spanY > 0) {
      grid.cellSize = std::max({minCellSize, spanX / maxCellsPerSide, spanY / maxCellsPerSide});
      grid.columns = static_cast<int>(std::ceil(spanX / grid.cellSize));
      grid.rows = static_cast<int>(std::ceil(spanY / grid.cellSize));
    }
  }
  if (pool != nullptr) {
    runPoolItems(*pool, slices.size(), [&](std::size_t j) {
      placePoints(points, slices[j].begin, slices[j].end, grid);
    });
  } else {
    placePoints(points, 0, points.size(), grid);
  }
  return grid;
}

void markNearCells(const PointGrid& grid, const double* x0, const double* y0, int count,
                   std::vector<std::uint8_t>& active) {
  active.assign(static_cast<std::size_t>(grid.columns) * grid.rows + 1, 0);
  for (int j = 0; j < count; ++j) markDisc(grid, x0[j], y0[j], active.data());
}

void pickPoints(const PointGrid& grid, const std::uint8_t* active, std::size_t begin,
                std::size_t end, std::vector<std::uint32_t>& picked) {
  picked.resize(end - begin);
  std::uint32_t* out = picked.data();
  const std::uint16_t* cellOf = grid.cellOf.data();
  // Every index is written and kept only when its cell is active; four at a
  // time, so that the table lookups overlap.
  std::size_t m = 0;
  std::size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    const unsigned a0 = active[cellOf[i]];
    const unsigned a1 = active[cellOf[i + 1]];
    const unsigned a2 = active[cellOf[i + 2]];
    const unsigned a3 = active[cellOf[i + 3]];
    out[m] = static_cast<std::uint32_t>(i);
    m += a0;
    out[m] = static_cast<std::uint32_t>(i + 1);
    m += a1;
    out[m] = static_cast<std::uint32_t>(i + 2);
    m += a2;
    out[m] = static_cast<std::uint32_t>(i + 3);
    m += a3;
  }
  for (; i < end; ++i) {
    out[m] = static_cast<std::uint32_t>(i);
    m += active[cellOf[i]];
  }
  picked.resize(m);
}

void selectNearPoints(PointSpan points, const PointGrid& grid, const double* x0,
                      const double* y0, int count, PointSelection& selection) {
  markNearCells(grid, x0, y0, count, selection.active);
  pickPoints(grid, selection.active.data(), 0, points.size(), selection.picked);
}

}  // namespace morvanta_pso::internal
