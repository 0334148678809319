#include "fitness_path.h"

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

void scorePoints(const Point* points, const std::uint32_t* picked, std::size_t count,
                 const Lanes& lanes, double radiusLimit, Totals& totals) {
  switch (resolvedPath()) {
    case FitnessPath::avx512:
      scorePointsAvx512(points, picked, count, lanes, radiusLimit, totals);
      break;
    case FitnessPath::avx2:
      scorePointsAvx2(points, picked, count, lanes, radiusLimit, totals);
      break;
    default:
      scorePointsSse2(points, picked, count, lanes, radiusLimit, totals);
      break;
  }
}
