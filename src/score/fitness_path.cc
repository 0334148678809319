/*
 * Sends each scoring call to one of the compiled passes. A path kept for the whole process wins;
 * while it is automatic, the CPU's features decide on each call, widest pass first. scoreLanes
 * turns the path into a function pointer and hands its arguments on unchanged, so the passes must
 * share one signature.
 */
#include "score/fitness_path.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

// A plain variable that scoreLanes reads without a lock, so it may only change while no thread is
// scoring.
FitnessPath chosenPath = FitnessPath::automatic;

// The x86 passes exist only in an x86-64 build (cmake/kernels.cmake asks the
// compiler the same question).
#if defined(__x86_64__)
bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

FitnessPath widestPath() {
  if (cpuHasAvx512()) return FitnessPath::avx512;
  if (cpuHasAvx2()) return FitnessPath::avx2;
  return FitnessPath::sse2;
}
#else
FitnessPath widestPath() { return FitnessPath::portable; }
#endif

FitnessPath resolvedPath() {
  return chosenPath != FitnessPath::automatic ? chosenPath : widestPath();
}

}  // namespace

// Takes the path unchecked: ask pathAvailable first, since a forced pass may use instructions the
// CPU lacks.
void setFitnessPath(FitnessPath path) { chosenPath = path; }

bool pathAvailable(FitnessPath path) {
  switch (path) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      return cpuHasAvx512();
    case FitnessPath::avx2:
      return cpuHasAvx2();
    case FitnessPath::sse2:
      return true;
#endif
    case FitnessPath::automatic:
    case FitnessPath::portable:
      return true;
    // In a build without the x86 passes their names end here, though passOf would map them to the
    // portable pass.
    default:
      return false;
  }
}

namespace {

typedef decltype(&scoreLanesPortable) Pass;

Pass passOf(FitnessPath path) {
  switch (path) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      return scoreLanesAvx512;
    case FitnessPath::avx2:
      return scoreLanesAvx2;
    case FitnessPath::sse2:
      return scoreLanesSse2;
#endif
    default:
      return scoreLanesPortable;
  }
}

}  // namespace

void scoreLanes(const Point* points, const std::uint32_t* picked, std::size_t count,
                const Lanes& lanes, double radiusLimit, int firstLane, int endLane,
                double* terms, Totals& totals, double* even, double* odd) {
  passOf(resolvedPath())(points, picked, count, lanes, radiusLimit, firstLane, endLane, terms,
                         totals, even, odd);
}

}  // namespace morvanta_pso::internal
