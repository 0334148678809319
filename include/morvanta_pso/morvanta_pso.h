// morvanta_pso: finds a cross, two perpendicular straight lines through a
// centre, in a set of 2-D points, with the particle swarm search and the
// robust score of the morvanta_pso program. For the same points, settings
// and seed the result is the program's, to the last bit.
//
//   CMake:      find_package(morvanta_pso 1 REQUIRED)
//               target_link_libraries(app PRIVATE morvanta_pso::morvanta_pso)
//   pkg-config: c++ app.cc $(pkg-config --cflags --libs morvanta_pso)
#ifndef MORVANTA_PSO_MORVANTA_PSO_H_
#define MORVANTA_PSO_MORVANTA_PSO_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "morvanta_pso/types.h"
#include "morvanta_pso/version.h"

namespace morvanta_pso {

// Whatever takes SearchOptions or gives a SearchResult lives in the inline
// namespace of types.h.
inline namespace v3 {

struct SearchOptions {
  // The size of the options the caller was built with. A later version
  // adds fields at the end only and takes the defaults for those a caller
  // built against an earlier one does not have: leave it as it is.
  std::uint32_t structSize = sizeof(SearchOptions);

  // How many threads score; 0 takes as many as pay. A count above what
  // pays for the points and the CPUs is taken as what pays. The result is
  // the same bits for any count.
  int threads = 0;
  // Where the program's progress goes (a dot per iteration, the best score
  // every 20; the robust search: a dot per iteration of its swarms, the
  // best score after its proposals, each swarm and each polished cross);
  // none when null.
  std::ostream* progress = nullptr;
  // Once this is true, the search ends soon by throwing SearchStopped.
  const std::atomic<bool>* stop = nullptr;

  // The centres searched: `box`, or with boxFromPoints the bounding box of
  // the points (grown by the radius on both sides of an axis where it has
  // no width; with no points, the default box).
  CentreBox box;
  bool boxFromPoints = false;
  // A point farther than `radius` from the centre, or farther than
  // inlierDistance from both lines, is an outlier and costs inlierDistance.
  // The radius is also the half-length of the drawn arms.
  double radius = 20.0;
  double inlierDistance = 2.0;
  // The swarm: its particles and iterations.
  int particles = 30;
  int iterations = 200;
  // The best of this many searches, seeded seed, seed + 1, ...; the first
  // of equal fitnesses wins. Progress shows the first search's.
  int restarts = 1;
  // A result whose inliers are fewer than this share of the points is
  // flagged fewInliers.
  double minInlierShare = 0.1;

  SearchMethod method = SearchMethod::swarm;
  // The certified search: it stops once the best cross found is within this
  // share of the proven bound (upperBound - fitness <= gap * max(|fitness|,
  // inlierDistance): relative, but never finer than that share of one
  // outlier's cost near a perfect fit), or at timeLimit seconds (0: none)
  // with the gap it has reached. It runs once whatever the restarts, and
  // takes every CPU when threads is 0.
  double gap = 1e-6;
  double timeLimit = 0.0;

  // Called, where not null, as each iteration of the search ends (with
  // restarts, the first search's), from the thread that searches: the
  // iteration, from 1, and the best fitness so far, for a progress bar.
  // The robust search counts each iteration of its swarms and each step of
  // its polish, the certified search each round of cells it concludes.
  // What it throws ends the search.
  void (*iterationDone)(void* context, int iteration, double bestFitness) = nullptr;
  void* iterationContext = nullptr;

  // The certified search: the most bytes of memory its cells may take; at
  // it, the search stops with the best cross found and the bound reached
  // (status memoryLimit). 0 takes its own budget (the manual page says
  // which).
  std::uint64_t memoryLimit = 0;

  // After any method: both lines fitted again by least squares to the
  // cross's inliers, the perpendicularity kept, the inliers taken again
  // until they stand still; the result then holds the refined cross, its
  // standard errors and covariance (SearchResult::refined and on).
  bool refine = false;
  // The radius and the inlier distance estimated from the data instead of
  // taken from above: from a first guess by the points' extent and spacing,
  // searched, then estimated again from the cross found (the distance from
  // the spread of its inliers across its lines, the radius from their
  // extent along them) until they stand still. The result holds the values
  // found.
  bool radiusFromPoints = false;
  bool inlierDistanceFromPoints = false;
};

// Whether a search can run with `options`: false, with the reason in *why
// where why is not null ("radius must be a positive finite number, not
// -1"), for a setting out of range, as findCross would throw it. Reads the
// settings only, not threads' or progress' targets.
MORVANTA_PSO_API bool checkOptions(const SearchOptions& options, std::string* why = nullptr);

// The search methods' names, in the order of SearchMethod: "swarm",
// "robust", "certified".
MORVANTA_PSO_API std::vector<std::string> methodNames();

// The method of that name, as methodNames() spells it; false where there is
// none.
MORVANTA_PSO_API bool methodNamed(const std::string& name, SearchMethod* method);


// Why a result cannot be trusted, in one line (its warnings, as the program
// writes them under --strict); empty where it has none. minInlierShare is
// the one the search took.
MORVANTA_PSO_API std::string warningsText(const SearchResult& result, double minInlierShare);

// Searches for the cross that fits points[0..count-1] best, with the random
// numbers seeded from `seed`: the calendar second (since the epoch, negative
// ones before it) that the program would have read from its clock. Any
// number of points up to maxPoints, none included (fitness -0). Throws
// std::invalid_argument for a point that is not finite, more than maxPoints
// points, or a setting out of range (a negative thread count; a box of no
// size; a radius or distance that is not positive; no particles or
// restarts; a number that is not finite), SearchStopped when options.stop is
// set, std::bad_alloc when memory runs out. Holds no state between calls:
// searches in several threads at once give the results each gives alone.
MORVANTA_PSO_API SearchResult findCross(const Point* points, std::size_t count,
                                        std::int64_t seed,
                                        const SearchOptions& options = SearchOptions());

inline SearchResult findCross(const std::vector<Point>& points, std::int64_t seed,
                              const SearchOptions& options = SearchOptions()) {
  return findCross(points.data(), points.size(), seed, options);
}

// Up to k crosses, each searched after taking out the points that the
// crosses before it classify as inliers, the i-th (from 0) seeded
// seed + i * options.restarts so that no two share a search; stops early
// when a search finds no inlier (that result is not returned). Throws as
// findCross does, and std::invalid_argument for k of 0.
MORVANTA_PSO_API std::vector<SearchResult> findCrosses(const Point* points, std::size_t count,
                                                       std::size_t k, std::int64_t seed,
                                                       const SearchOptions& options = SearchOptions());

// One set of points for findCrossEach, and the seed of its search.
struct SeededPoints {
  const Point* points = nullptr;
  std::size_t count = 0;
  std::int64_t seed = 0;
};

// Told by findCrossEach as each set's search ends, from the thread that ran
// it (several may call at once): the set's index and its result.
using SetDone = void (*)(void* context, std::size_t index, const SearchResult& result);

// Searches each of sets[0..count-1] as findCross(set.points, set.count,
// set.seed, options) does, to the same bits, several at once: on
// options.threads threads in all (0: as many as the CPUs the process may
// use), one each where the sets outnumber them. The results are in the
// order of the sets. options.progress and iterationDone are not used;
// setDone, where not null, is called as each set ends. Throws as findCross
// does for a bad setting before any search, SearchStopped when options.stop
// is set, and otherwise, where searches fail, a PointSetError for the
// lowest index that failed once the searches started are done (no set
// starts after a failure).
MORVANTA_PSO_API std::vector<SearchResult> findCrossEach(const SeededPoints* sets,
                                                         std::size_t count,
                                                         const SearchOptions& options = SearchOptions(),
                                                         SetDone setDone = nullptr,
                                                         void* context = nullptr);

// What one set of findCrossOutcomes came to: its result, or the failure of
// its search (std::rethrow_exception(error) gives it back).
struct SetOutcome {
  bool found = false;
  SearchResult result;
  std::exception_ptr error;
};

// As findCrossEach, but a set whose search fails does not end the call: every
// set gets its result or its failure, in the order of the sets, and the
// searches go on after a failure. setDone hears of the sets found. Throws for
// a bad setting before any search, and SearchStopped when options.stop is set.
MORVANTA_PSO_API std::vector<SetOutcome> findCrossOutcomes(const SeededPoints* sets,
                                                           std::size_t count,
                                                           const SearchOptions& options = SearchOptions(),
                                                           SetDone setDone = nullptr,
                                                           void* context = nullptr);

// The score of the cross at cross.x, cross.y, cross.angle (its fitness is
// not read) against points[0..count-1], as the search scores it with the
// radius and inlier distance of `options` (nothing else of them is read).
// Throws std::invalid_argument when a point or the cross is not finite, for
// more than maxPoints points, or for a radius or distance out of range.
MORVANTA_PSO_API double crossFitness(const Point* points, std::size_t count, const Cross& cross,
                                     const SearchOptions& options = SearchOptions());

inline double crossFitness(const std::vector<Point>& points, const Cross& cross,
                           const SearchOptions& options = SearchOptions()) {
  return crossFitness(points.data(), points.size(), cross, options);
}

// Each point's part in a cross, as the score takes it: 0 an outlier, 1 the
// first line's, 2 the second line's (the nearer line; the first on a tie).
struct Classification {
  std::vector<std::int8_t> labels;  // one per point, in order
  std::size_t inliers = 0;
};

// Classifies points[0..count-1] against `cross`, with the radius and inlier
// distance of `options`. Throws as crossFitness does.
MORVANTA_PSO_API Classification classify(const Point* points, std::size_t count,
                                         const Cross& cross,
                                         const SearchOptions& options = SearchOptions());

inline Classification classify(const std::vector<Point>& points, const Cross& cross,
                               const SearchOptions& options = SearchOptions()) {
  return classify(points.data(), points.size(), cross, options);
}

// A result is scored and classified with the radius and inlier distance it
// was found with, unless options are given: crossFitness(points, result)
// is result.fitness.
inline SearchOptions scoreOptionsOf(const SearchResult& result) {
  SearchOptions options;
  options.radius = result.radius;
  options.inlierDistance = result.inlierDistance;
  return options;
}

inline double crossFitness(const Point* points, std::size_t count, const SearchResult& result) {
  return crossFitness(points, count, static_cast<const Cross&>(result), scoreOptionsOf(result));
}

inline double crossFitness(const std::vector<Point>& points, const SearchResult& result) {
  return crossFitness(points.data(), points.size(), result);
}

inline Classification classify(const Point* points, std::size_t count, const SearchResult& result) {
  return classify(points, count, static_cast<const Cross&>(result), scoreOptionsOf(result));
}

inline Classification classify(const std::vector<Point>& points, const SearchResult& result) {
  return classify(points.data(), points.size(), result);
}

}  // inline namespace v3

struct PointFile {
  std::vector<Point> points;               // in file order
  std::vector<std::string> skippedLines;   // the lines that hold no point, in file order
};

// Reads a data file as the program reads it: one point per line, x then y;
// a line that does not begin with two numbers is skipped. Throws
// DataFileError when the file cannot be opened or read, and for a path
// with a NUL byte in it, which names no file: errno EINVAL, "Can't read
// datafile <the path up to the NUL>: Invalid argument".
MORVANTA_PSO_API PointFile readPoints(const std::string& path);

// The calendar second now, as the program reads its clock: the seed of a
// run of the program started now.
MORVANTA_PSO_API std::int64_t currentSecond();

// The version of the library the program runs with, "1.1.0": it may be
// newer than the header's MORVANTA_PSO_VERSION.
MORVANTA_PSO_API const char* version();

}  // namespace morvanta_pso

#endif  // MORVANTA_PSO_MORVANTA_PSO_H_
