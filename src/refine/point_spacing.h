// How far apart the points lie: the median distance from a point to its
// nearest neighbour, over a sample of the points, found through a grid.
#ifndef MORVANTA_POINT_SPACING_H_
#define MORVANTA_POINT_SPACING_H_

#include <cstddef>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// The median, over at most `samples` points taken at an even stride, of
// each one's distance to the nearest other point at a positive distance
// (copies of a point are one point). 0 when no point has such a neighbour.
// Linear in the points; the points must be finite.
double medianNearestDistance(PointSpan points, std::size_t samples = 1024);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_SPACING_H_
