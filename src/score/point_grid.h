// A coarse grid of the points over the region the centres can reach, so that
// a pass can leave out the points beyond the radius of every centre it
// scores: they are outliers, and an outlier only counts.
#ifndef MORVANTA_POINT_GRID_H_
#define MORVANTA_POINT_GRID_H_

#include <cstdint>
#include <vector>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

class ThreadPool;

// The grid cell of every point, over the centres' box widened by the radius
// (as far as there are points in it).
struct PointGrid {
  // What the score of a point depends on: a pass looks within the radius of
  // each centre, and radiusLimit is radiusSquaredLimit(radius).
  Tunables tunables;
  double radiusLimit = 0.0;
  double originX = 0.0;
  double originY = 0.0;
  double cellSize = 1.0;
  int columns = 0;
  int rows = 0;
  // One entry per point, in file order; columns * rows marks a point
  // outside the grid.
  std::vector<std::uint16_t> cellOf;
};

// Builds the grid of `points` for centres within lower[0..1]..upper[0..1]
// and the score's `tunables`. Centres outside that box are still served
// exactly, only with more points. Throws std::length_error past 2^32 - 1
// points. Many points are gone over on the threads of `pool`, where there
// is one: the same grid.
PointGrid buildPointGrid(PointSpan points, const ParamVector& lower, const ParamVector& upper,
                         const Tunables& tunables = {}, ThreadPool* pool = nullptr);

// The points one pass looks at; kept between passes only so that its
// buffers are not made anew each time.
struct PointSelection {
  std::vector<std::uint32_t> picked;  // indices of the points, in file order
  std::vector<std::uint8_t> active;   // per cell: may hold a point within reach
};

// Makes `selection` hold, in file order, every point that may be within
// the grid's radius of one of the centres (x0[j], y0[j]), j < count. Every point
// left out is beyond the radius of all of them.
void selectNearPoints(PointSpan points, const PointGrid& grid, const double* x0,
                      const double* y0, int count, PointSelection& selection);

// The two steps of that, for threads that share the first and split the
// second: mark the cells that may hold a point within reach of a centre
// (`active` gets one entry a cell and one for outside the grid), then pick,
// in file order, the indices in [begin, end) of the points in marked cells.
void markNearCells(const PointGrid& grid, const double* x0, const double* y0, int count,
                   std::vector<std::uint8_t>& active);
void pickPoints(const PointGrid& grid, const std::uint8_t* active, std::size_t begin,
                std::size_t end, std::vector<std::uint32_t>& picked);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_GRID_H_
