// The entry points that programs built against version 1.1 of the library
// call: its results were smaller (they carried neither the settings they
// were found with nor a refinement), and its options ended at the iteration
// callback. They convert to today's, call them, and give back 1.1's part.
//
// This file declares the types of that version itself, in the namespace
// programs built then name in their calls.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"

#define MORVANTA_PSO_1_1_API __attribute__((visibility("default")))

namespace morvanta_pso {
namespace v2 {

enum class SearchMethod : int { swarm = 0, robust = 1, certified = 2 };

struct CentreBox {
  double xMin = 0.0;
  double yMin = 0.0;
  double xMax = 300.0;
  double yMax = 300.0;
};

struct SearchOptions {
  std::uint32_t structSize = sizeof(SearchOptions);
  int threads = 0;
  std::ostream* progress = nullptr;
  const std::atomic<bool>* stop = nullptr;
  CentreBox box;
  bool boxFromPoints = false;
  double radius = 20.0;
  double inlierDistance = 2.0;
  int particles = 30;
  int iterations = 200;
  int restarts = 1;
  double minInlierShare = 0.1;
  SearchMethod method = SearchMethod::swarm;
  double gap = 1e-6;
  double timeLimit = 0.0;
  void (*iterationDone)(void* context, int iteration, double bestFitness) = nullptr;
  void* iterationContext = nullptr;
};

struct SearchResult : Cross {
  double canonicalAngle = 0.0;
  std::size_t inliers = 0;
  std::size_t points = 0;
  std::size_t pointsOutsideBox = 0;
  unsigned warnings = 0;
  std::int64_t seed = 0;
  std::uint64_t evaluations = 0;
  double upperBound = 0.0;
  std::uint64_t cells = 0;
  std::uint64_t pointVisits = 0;
  bool timedOut = false;
};

struct SeededPoints {
  const Point* points = nullptr;
  std::size_t count = 0;
  std::int64_t seed = 0;
};

using SetDone = void (*)(void* context, std::size_t index, const SearchResult& result);

struct Classification {
  std::vector<std::int8_t> labels;
  std::size_t inliers = 0;
};

namespace {

// 1.1's options as today's: the bytes the caller's structSize covers, the
// rest at today's defaults; the caller's size stays, for its check.
v3::SearchOptions optionsOf(const SearchOptions& given) {
  v3::SearchOptions options;
  std::memcpy(static_cast<void*>(&options), &given,
              std::min<std::size_t>(given.structSize, sizeof given));
  options.structSize = static_cast<std::uint32_t>(
      std::min<std::size_t>(given.structSize, sizeof given));
  return options;
}

SearchResult resultOf(const v3::SearchResult& r) {
  SearchResult old;
  static_cast<Cross&>(old) = r;
  old.canonicalAngle = r.canonicalAngle;
  old.inliers = r.inliers;
  old.points = r.points;
  old.pointsOutsideBox = r.pointsOutsideBox;
  // 1.1 knew no warning beyond these; a proof that stopped early said so
  // by timedOut.
  old.warnings = r.warnings & (noPoints | pointsOutsideBox | noInliers | fewInliers);
  old.seed = r.seed;
  old.evaluations = r.evaluations;
  old.upperBound = r.upperBound;
  old.cells = r.cells;
  old.pointVisits = r.pointVisits;
  old.timedOut = r.timedOut;
  return old;
}

std::vector<SearchResult> resultsOf(const std::vector<v3::SearchResult>& found) {
  std::vector<SearchResult> old;
  old.reserve(found.size());
  for (const v3::SearchResult& r : found) old.push_back(resultOf(r));
  return old;
}

}  // namespace

MORVANTA_PSO_1_1_API std::string warningsText(const SearchResult& result, double minInlierShare) {
  v3::SearchResult r;
  static_cast<Cross&>(r) = result;
  r.inliers = result.inliers;
  r.points = result.points;
  r.pointsOutsideBox = result.pointsOutsideBox;
  r.warnings = result.warnings & (noPoints | pointsOutsideBox | noInliers | fewInliers);
  return v3::warningsText(r, minInlierShare);
}

MORVANTA_PSO_1_1_API SearchResult findCross(const Point* points, std::size_t count,
                                            std::int64_t seed, const SearchOptions& options) {
  return resultOf(v3::findCross(points, count, seed, optionsOf(options)));
}

MORVANTA_PSO_1_1_API std::vector<SearchResult> findCrosses(const Point* points, std::size_t count,
                                                           std::size_t k, std::int64_t seed,
                                                           const SearchOptions& options) {
  return resultsOf(v3::findCrosses(points, count, k, seed, optionsOf(options)));
}

MORVANTA_PSO_1_1_API std::vector<SearchResult> findCrossEach(const SeededPoints* sets,
                                                             std::size_t count,
                                                             const SearchOptions& options,
                                                             SetDone setDone, void* context) {
  std::vector<v3::SeededPoints> today(count);
  for (std::size_t i = 0; i < count; ++i) today[i] = {sets[i].points, sets[i].count, sets[i].seed};
  struct Caller {
    SetDone setDone;
    void* context;
  } caller{setDone, context};
  const v3::SetDone told = [](void* c, std::size_t index, const v3::SearchResult& r) {
    const Caller& to = *static_cast<const Caller*>(c);
    to.setDone(to.context, index, resultOf(r));
  };
  return resultsOf(v3::findCrossEach(today.data(), count, optionsOf(options),
                                     setDone != nullptr ? told : nullptr, &caller));
}

MORVANTA_PSO_1_1_API double crossFitness(const Point* points, std::size_t count, const Cross& cross,
                                         const SearchOptions& options) {
  return v3::crossFitness(points, count, cross, optionsOf(options));
}

MORVANTA_PSO_1_1_API Classification classify(const Point* points, std::size_t count,
                                             const Cross& cross, const SearchOptions& options) {
  v3::Classification c = v3::classify(points, count, cross, optionsOf(options));
  return Classification{std::move(c.labels), c.inliers};
}

}  // namespace v2
}  // namespace morvanta_pso
