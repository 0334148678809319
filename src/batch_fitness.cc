#include "batch_fitness.h"

#include <cmath>

#include "batch_kernel.h"

namespace {

FitnessPath chosenPath = FitnessPath::automatic;

bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

FitnessPath resolvedPath() {
  if (chosenPath != FitnessPath::automatic) return chosenPath;
  if (cpuHasAvx512()) return FitnessPath::avx512;
  if (cpuHasAvx2()) return FitnessPath::avx2;
  return FitnessPath::sse2;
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
