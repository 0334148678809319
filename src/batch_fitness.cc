#include "batch_fitness.h"

#include <cmath>

#include "fitness_path.h"

double radiusSquaredLimit() {
  static const double limit = [] {
    double q = crossRadius * crossRadius;
    while (std::sqrt(q) <= crossRadius) q = std::nextafter(q, HUGE_VAL);
    while (std::sqrt(q) > crossRadius) q = std::nextafter(q, 0.0);
    return q;
  }();
  return limit;
}

void batchFitness(const PointSet& points, const PointGrid& grid, PointSelection& selection,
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
  selectNearPoints(points, grid, lanes.x0, lanes.y0, count, selection);

  Totals totals = {};
  scorePoints(points.data(), selection.picked.data(), selection.picked.size(), lanes,
              radiusSquaredLimit(), totals);
  // Points not picked are beyond the radius of every candidate: outliers.
  for (int lane = 0; lane < count; ++lane) {
    const std::size_t outliers = points.size() - static_cast<std::size_t>(totals.inliers[lane]);
    scores[lane] = -(static_cast<double>(outliers) * inlierDistance + totals.sums[lane]);
  }
}
