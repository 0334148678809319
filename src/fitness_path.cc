/*
 * Sends each scoring call to one of several passes, by a forced path or else by what the CPU
 * supports. The three entry points share one resolver, which runs on every call, so a newly set
 * path takes effect at the next one. Outside x86-64 builds every call ends in the portable pass.
 */
#include "fitness_path.h"

#include "batch_kernel.h"

namespace {

FitnessPath chosenPath = FitnessPath::automatic;

// The x86 passes exist only in an x86-64 build (cmake/kernels.cmake asks the
// compiler the same question).
#if defined(__x86_64__)
bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

// Both feature sets are required, so a CPU with avx512f alone falls through to the AVX2 check.
bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

// Asks from the widest down, since a CPU that passes the first check may pass the later ones too.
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

// Stores the path unchecked; pathAvailable tells beforehand whether this build and CPU can run it.
// The variable is plain, so no other thread may be scoring meanwhile.
void setFitnessPath(FitnessPath path) { chosenPath = path; }

bool pathAvailable(FitnessPath path) {
  switch (path) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      return cpuHasAvx512();
    case FitnessPath::avx2:
      return cpuHasAvx2();
    // SSE2 belongs to the x86-64 baseline, so it needs no CPU check.
    case FitnessPath::sse2:
      return true;
#endif
    case FitnessPath::automatic:
    case FitnessPath::portable:
      return true;
    // Reached by the x86 paths in a build without their cases.
    default:
      return false;
  }
}

void scorePoints(const Point* points, const std::uint32_t* picked, std::size_t count,
                 const Lanes& lanes, double radiusLimit, Totals& totals) {
  switch (resolvedPath()) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      scorePointsAvx512(points, picked, count, lanes, radiusLimit, totals);
      return;
    case FitnessPath::avx2:
      scorePointsAvx2(points, picked, count, lanes, radiusLimit, totals);
      return;
    case FitnessPath::sse2:
      scorePointsSse2(points, picked, count, lanes, radiusLimit, totals);
      return;
#endif
    // Takes the portable path, and in a build without the x86 cases a forced x86 path as well.
    default:
      scorePointsPortable(points, picked, count, lanes, radiusLimit, totals);
      return;
  }
}

void scoreTerms(const Point* points, const std::uint32_t* picked, std::size_t count,
                const Lanes& lanes, double radiusLimit, double* terms, Totals& totals) {
  switch (resolvedPath()) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      termPointsAvx512(points, picked, count, lanes, radiusLimit, terms, totals);
      return;
    case FitnessPath::avx2:
      termPointsAvx2(points, picked, count, lanes, radiusLimit, terms, totals);
      return;
    case FitnessPath::sse2:
      termPointsSse2(points, picked, count, lanes, radiusLimit, terms, totals);
      return;
#endif
    default:
      termPointsPortable(points, picked, count, lanes, radiusLimit, terms, totals);
      return;
  }
}

// Works from the terms alone, without points or lanes; the pass is picked by the same rule as in
// scoreTerms.
void addTerms(const double* terms, std::size_t count, Totals& totals) {
  switch (resolvedPath()) {
#if defined(__x86_64__)
    case FitnessPath::avx512:
      addTermsAvx512(terms, count, totals);
      return;
    case FitnessPath::avx2:
      addTermsAvx2(terms, count, totals);
      return;
    case FitnessPath::sse2:
      addTermsSse2(terms, count, totals);
      return;
#endif
    default:
      addTermsPortable(terms, count, totals);
      return;
  }
}
