#include "batch_fitness.h"

#include "batch_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Cells wider than this make a pass score points that are far from every
// centre; narrower ones make the table of active cells outgrow the L1 cache.
constexpr double minCellSize = 2.5;
constexpr int maxCellsPerSide = 200;
// Slack around each disc and around the grid, far above any rounding in a
// point's cell or in its distance from a centre.
constexpr double margin = 1e-3;

FitnessPath chosenPath = FitnessPath::automatic;

FitnessPath resolvedPath() {
  if (chosenPath != FitnessPath::automatic) return chosenPath;
  if (cpuHasAvx512()) return FitnessPath::avx512;
  if (cpuHasAvx2()) return FitnessPath::avx2;
  return FitnessPath::generic;
}

// Marks the cells that may hold a point within crossRadius of the centre
// (x0, y0); the cell past the grid is marked when the reach goes beyond the
// grid.
void markDisc(const FitnessIndex& index, double x0, double y0, std::uint8_t* active) {
  const double reach = crossRadius + margin;
  const double width = index.columns * index.cellSize;
  const double height = index.rows * index.cellSize;
  const double x = x0 - index.originX;
  const double y = y0 - index.originY;
  if (!(x - reach >= margin && x + reach <= width - margin && y - reach >= margin &&
        y + reach <= height - margin)) {
    active[index.columns * index.rows] = 1;
  }
  if (index.columns == 0 || index.rows == 0) return;
  const auto clampedCell = [&](double v, int cells) {
    if (!(v > 0)) return 0;
    const double c = std::floor(v / index.cellSize);
    return c >= cells ? cells - 1 : static_cast<int>(c);
  };
  const int c0 = clampedCell(x - reach, index.columns);
  const int c1 = clampedCell(x + reach, index.columns);
  const int r0 = clampedCell(y - reach, index.rows);
  const int r1 = clampedCell(y + reach, index.rows);
  for (int r = r0; r <= r1; ++r) {
    const double lo = r * index.cellSize;
    const double dy = std::max({lo - y, 0.0, y - (lo + index.cellSize)});
    for (int c = c0; c <= c1; ++c) {
      const double cl = c * index.cellSize;
      const double dx = std::max({cl - x, 0.0, x - (cl + index.cellSize)});
      if (dx * dx + dy * dy <= reach * reach) active[r * index.columns + c] = 1;
    }
  }
}

// Makes `selection` hold, in file order, every point that may be within
// crossRadius of one of the lanes' centres.
void select(const PointSet& points, const FitnessIndex& index, const Lanes& lanes, int count,
            PointSelection& selection) {
  selection.active.assign(static_cast<std::size_t>(index.columns) * index.rows + 1, 0);
  for (int j = 0; j < count; ++j) {
    markDisc(index, lanes.x0[j], lanes.y0[j], selection.active.data());
  }
  selection.picked.resize(points.size());
  std::uint32_t* picked = selection.picked.data();
  const std::uint8_t* active = selection.active.data();
  const std::uint16_t* cellOf = index.cellOf.data();
  // Every index is written and kept only when its cell is active; four at a
  // time, so that the table lookups overlap.
  const std::size_t n = points.size();
  std::size_t m = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned a0 = active[cellOf[i]];
    const unsigned a1 = active[cellOf[i + 1]];
    const unsigned a2 = active[cellOf[i + 2]];
    const unsigned a3 = active[cellOf[i + 3]];
    picked[m] = static_cast<std::uint32_t>(i);
    m += a0;
    picked[m] = static_cast<std::uint32_t>(i + 1);
    m += a1;
    picked[m] = static_cast<std::uint32_t>(i + 2);
    m += a2;
    picked[m] = static_cast<std::uint32_t>(i + 3);
    m += a3;
  }
  for (; i < n; ++i) {
    picked[m] = static_cast<std::uint32_t>(i);
    m += active[cellOf[i]];
  }
  selection.picked.resize(m);
}

}  // namespace

double radiusSquaredLimit() {
  static const double limit = [] {
    double q = crossRadius * crossRadius;
    while (std::sqrt(q) <= crossRadius) q = std::nextafter(q, HUGE_VAL);
    while (std::sqrt(q) > crossRadius) q = std::nextafter(q, 0.0);
    return q;
  }();
  return limit;
}

void setFitnessPath(FitnessPath path) { chosenPath = path; }

bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

bool pathAvailable(FitnessPath path) {
  switch (path) {
    case FitnessPath::avx512:
      return cpuHasAvx512();
    case FitnessPath::avx2:
      return cpuHasAvx2();
    default:
      return true;
  }
}

FitnessIndex buildFitnessIndex(const PointSet& points, const ParamVector& lower,
                               const ParamVector& upper) {
  if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many points");
  }
  FitnessIndex index;
  index.cellOf.resize(points.size());
  if (lower.size() >= 2 && upper.size() >= 2) {
    const double pad = crossRadius + 1.0;
    index.originX = lower[0] - pad;
    index.originY = lower[1] - pad;
    const double spanX = upper[0] + pad - index.originX;
    const double spanY = upper[1] + pad - index.originY;
    if (std::isfinite(spanX) && std::isfinite(spanY) && spanX > 0 && spanY > 0) {
      index.cellSize = std::max({minCellSize, spanX / maxCellsPerSide, spanY / maxCellsPerSide});
      index.columns = static_cast<int>(std::ceil(spanX / index.cellSize));
      index.rows = static_cast<int>(std::ceil(spanY / index.cellSize));
    }
  }
  const std::uint16_t outside = static_cast<std::uint16_t>(index.columns * index.rows);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double cx = (points[i].x - index.originX) / index.cellSize;
    const double cy = (points[i].y - index.originY) / index.cellSize;
    if (cx >= 0 && cx < index.columns && cy >= 0 && cy < index.rows) {
      index.cellOf[i] = static_cast<std::uint16_t>(static_cast<int>(cy) * index.columns +
                                                   static_cast<int>(cx));
    } else {
      index.cellOf[i] = outside;
    }
  }
  return index;
}

void batchFitness(const PointSet& points, const FitnessIndex& index, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores) {
  if (count <= 0) return;
  Lanes lanes;
  for (int lane = 0; lane < batchWidth; ++lane) {
    // Spare lanes repeat the first candidate and are not reported.
    const ParamVector& params = candidates[lane < count ? lane : 0];
    lanes.x0[lane] = params[0];
    lanes.y0[lane] = params[1];
    lanes.cosT[lane] = std::cos(params[2]);
    lanes.sinT[lane] = std::sin(params[2]);
  }
  select(points, index, lanes, count, selection);

  Totals totals = {};
  const std::uint32_t* picked = selection.picked.data();
  const std::size_t m = selection.picked.size();
  switch (resolvedPath()) {
    case FitnessPath::avx512:
      scorePointsAvx512(points.data(), picked, m, lanes, radiusSquaredLimit(), totals);
      break;
    case FitnessPath::avx2:
      scorePointsAvx2(points.data(), picked, m, lanes, radiusSquaredLimit(), totals);
      break;
    default:
      scorePointsSse2(points.data(), picked, m, lanes, radiusSquaredLimit(), totals);
      break;
  }
  // Points not picked are beyond the radius of every candidate: outliers.
  for (int lane = 0; lane < count; ++lane) {
    const std::size_t outliers = points.size() - static_cast<std::size_t>(totals.inliers[lane]);
    scores[lane] = -(static_cast<double>(outliers) * inlierDistance + totals.sums[lane]);
  }
}
