/*
 * Checks what callers pass in, then hands it to the search, scoring and reading code in internal.
 * A search or score first copies the caller's options through optionsOf, so that later steps work
 * on a struct of today's size. Settings are checked before the count, and the count before the
 * points, because checking the points reads them all. findCrossEach builds on findCross, running
 * it once per point set and dividing the threads among the sets. The functions at the end that
 * serve version 1.0 go through the same entry points with default options. No state is kept here
 * between calls.
 */
#include "morvanta_pso/morvanta_pso.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <sstream>

#include "model/cross_model.h"
#include "read/data_file.h"
#include "api/compat_1_0.h"
#include "certify/certified_search.h"
#include "search/cross_search.h"
#include "search/finding.h"
#include "threads/cpu_count.h"
#include "threads/each_index.h"

namespace morvanta_pso {

namespace {

using internal::PointSpan;

// Checks the count before any point is read: a count beyond maxPoints is
// more than the caller's memory can hold, or more than the search numbers.
void checkCount(std::size_t count) {
  if (count > maxPoints) {
    throw std::invalid_argument("too many points: " + std::to_string(count) + ", at most " +
                                std::to_string(maxPoints));
  }
}

// Throws at the first point with a NaN or infinite coordinate, giving its index counted from 0. An
// empty span passes.
void checkFinite(PointSpan points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      std::ostringstream message;
      message << "point " << i << " is not finite: (" << points[i].x << ", " << points[i].y << ")";
      throw std::invalid_argument(message.str());
    }
  }
}

// A setting out of range, named as the caller names it.
[[noreturn]] void badSetting(const std::string& name, const std::string& must, double value) {
  std::ostringstream message;
  message << name << " must be " << must << ", not " << value;
  throw std::invalid_argument(message.str());
}

// The caller's options, those a caller built against an earlier header does
// not have at their defaults.
SearchOptions optionsOf(const SearchOptions& given) {
  SearchOptions options;
  // Only the bytes the caller's struct has are copied, so a structSize smaller than today's leaves
  // the later fields at the defaults just set, and a larger one is cut off at the size known here.
  // This holds only while new fields are added at the end and the order of the old ones stays.
  std::memcpy(static_cast<void*>(&options), &given,
              std::min<std::size_t>(given.structSize, sizeof options));
  // The copy has just overwritten structSize with the caller's value. It must be today's size
  // again, since findCrossEach passes its copy on to findCross, which runs optionsOf once more and
  // would otherwise drop the later fields.
  options.structSize = sizeof options;
  return options;
}

void checkScoreSettings(const SearchOptions& o) {
  // Written as !(x > 0) because a NaN fails every comparison and so is refused here too; isfinite
  // then catches infinity.
  if (!(o.radius > 0) || !std::isfinite(o.radius)) {
    badSetting("radius", "a positive finite number", o.radius);
  }
  if (!(o.inlierDistance > 0) || !std::isfinite(o.inlierDistance)) {
    badSetting("inlier distance", "a positive finite number", o.inlierDistance);
  }
}

// The largest swarm and the most restarts taken: far past what pays, and
// small enough that the memory they need can be had.
constexpr int maxParticles = 1000000;
constexpr int maxRestarts = 1000000;

void checkSearchSettings(const SearchOptions& o) {
  if (o.threads < 0) {
    throw std::invalid_argument("threads must be 0 (as many as pay) or more, not " +
                                std::to_string(o.threads));
  }
  checkScoreSettings(o);
  if (!o.boxFromPoints) {
    const CentreBox& b = o.box;
    // The corners are checked only when the box is the caller's own. They come before the
    // comparisons below, so that a NaN or infinite corner is reported as such and not as a wrong
    // order.
    const double corners[] = {b.xMin, b.yMin, b.xMax, b.yMax};
    for (const double v : corners) {
      if (!std::isfinite(v)) badSetting("box", "finite", v);
    }
    // Equal sides are refused as well: xMin 2 and xMax 2 make a box without width.
    if (!(b.xMax > b.xMin)) badSetting("box's xMax", "above its xMin " + std::to_string(b.xMin), b.xMax);
    if (!(b.yMax > b.yMin)) badSetting("box's yMax", "above its yMin " + std::to_string(b.yMin), b.yMax);
  }
  if (o.particles < 1 || o.particles > maxParticles) {
    badSetting("particles", "from 1 to " + std::to_string(maxParticles), o.particles);
  }
  if (o.iterations < 0) badSetting("iterations", "0 or more", o.iterations);
  if (o.restarts < 1 || o.restarts > maxRestarts) {
    badSetting("restarts", "from 1 to " + std::to_string(maxRestarts), o.restarts);
  }
  // A NaN fails both comparisons and is refused; 0 and 1 themselves are accepted.
  if (!(o.minInlierShare >= 0 && o.minInlierShare <= 1)) {
    badSetting("the least share of inliers", "from 0 to 1", o.minInlierShare);
  }
  // An enum filled from the caller's bytes can hold a number that names no method, so the range is
  // tested on the integer.
  const int method = static_cast<int>(o.method);
  if (method < 0 || method > 2) badSetting("method", "swarm, robust or certified", method);
  if (!(o.gap >= 0) || !std::isfinite(o.gap)) badSetting("gap", "0 or more, finite", o.gap);
  if (!(o.timeLimit >= 0) || !std::isfinite(o.timeLimit)) {
    badSetting("time limit", "0 (none) or more seconds, finite", o.timeLimit);
  }
}

// Only the position and angle are tested. The cross's fitness is not looked at, and any finite
// angle passes.
void checkCross(const Cross& cross) {
  if (!std::isfinite(cross.x) || !std::isfinite(cross.y) || !std::isfinite(cross.angle)) {
    std::ostringstream message;
    message << "cross is not finite: (" << cross.x << ", " << cross.y << ", " << cross.angle << ")";
    throw std::invalid_argument(message.str());
  }
}

// The options of a search of `count` points, checked, with the threads it
// is given.
SearchOptions searchOptionsFor(std::size_t count, const SearchOptions& given) {
  SearchOptions options = optionsOf(given);
  // Must come before the thread choice below, which relies on a method in range and a thread count
  // that is not negative.
  checkSearchSettings(options);
  options.threads =
      options.method == SearchMethod::certified
          ? internal::certifiedThreadsToUse(options.threads, count, internal::usableCpus())
          : internal::threadsToUse(options.threads, count, internal::usableCpus());
  return options;
}

}  // namespace

const char* SearchStopped::what() const noexcept { return "search stopped"; }

DataFileError::DataFileError(const std::string& message, int errorNumber)
    : std::runtime_error(message), errorNumber_(errorNumber) {}

DataFileError::~DataFileError() = default;

PointSetError::PointSetError(std::size_t index, const std::string& failure)
    : std::runtime_error("point set " + std::to_string(index) + ": " + failure), index_(index) {}

PointSetError::~PointSetError() = default;

// Callers write the names without v2, but the linker symbols carry it. That keeps findCross and
// crossFitness here apart from the functions of the same names that compat_1_0.cc defines for
// older programs.
inline namespace v2 {

SearchResult findCross(const Point* points, std::size_t count, std::int64_t seed,
                       const SearchOptions& options) {
  const SearchOptions checked = searchOptionsFor(count, options);
  checkCount(count);
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::findBestCross(span, seed, checked);
}

std::vector<SearchResult> findCrosses(const Point* points, std::size_t count, std::size_t k,
                                      std::int64_t seed, const SearchOptions& options) {
  const SearchOptions checked = searchOptionsFor(count, options);
  if (k == 0) throw std::invalid_argument("k must be 1 or more, not 0");
  checkCount(count);
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::findSeveralCrosses(span, k, seed, checked);
}

std::vector<SearchResult> findCrossEach(const SeededPoints* sets, std::size_t count,
                                        const SearchOptions& options, SetDone setDone,
                                        void* context) {
  SearchOptions each = optionsOf(options);
  // Checked once up front, so a bad setting is reported as itself rather than as the failure of
  // one point set, and is reported even when there are no sets.
  checkSearchSettings(each);
  const int threads = each.threads > 0 ? each.threads : internal::usableCpus();
  // The number of sets searched at once. Taking at least 1 keeps the division below from dividing
  // by zero when count is 0. With 8 threads, 3 sets give 3 at once with 8 / 3 = 2 threads each,
  // and 20 sets give 8 at once with 1 each.
  const int together = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(count, 1),
                                                              static_cast<std::size_t>(threads)));
  // Where the sets are fewer than the threads, each search shares out the
  // rest; findCross takes no more of them than pay.
  each.threads = std::max(1, threads / together);
  // Several searches may run at the same time, so they do not share one progress stream or
  // iteration callback; setDone reports per set instead.
  each.progress = nullptr;
  each.iterationDone = nullptr;
  // Sized before the run, so each task writes its own slot and needs no lock.
  std::vector<SearchResult> results(count);
  const internal::IndexFailure failure = internal::runEachIndex(count, together, [&](std::size_t i) {
    results[i] = findCross(sets[i].points, sets[i].count, sets[i].seed, each);
    if (setDone != nullptr) setDone(context, i, results[i]);
  });
  if (!failure.failure) return results;
  // A stop is the whole call's, whichever set saw it first.
  if (each.stop != nullptr && each.stop->load()) throw SearchStopped();
  try {
    // Rethrown to learn its type. A SearchStopped leaves unwrapped, so its clause has to stay
    // ahead of the general ones. Anything else becomes a PointSetError with the set's index, with
    // the original nested inside for callers that want its type.
    std::rethrow_exception(failure.failure);
  } catch (const SearchStopped&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(PointSetError(failure.index, e.what()));
  } catch (...) {
    std::throw_with_nested(PointSetError(failure.index, "unknown failure"));
  }
}

namespace {

// The checks of a score of one cross: its settings, the points, the cross.
SearchOptions checkedScore(const Point* points, std::size_t count, const Cross& cross,
                           const SearchOptions& options) {
  const SearchOptions checked = optionsOf(options);
  // Only the settings a score uses are checked, so an unusable particle count, for instance, does
  // not stop a score.
  checkScoreSettings(checked);
  checkCount(count);
  checkFinite(PointSpan(points, count));
  checkCross(cross);
  return checked;
}

}  // namespace

double crossFitness(const Point* points, std::size_t count, const Cross& cross,
                    const SearchOptions& options) {
  const SearchOptions checked = checkedScore(points, count, cross, options);
  return internal::crossFitness(PointSpan(points, count), {cross.x, cross.y, cross.angle},
                                internal::tunablesOf(checked));
}

Classification classify(const Point* points, std::size_t count, const Cross& cross,
                        const SearchOptions& options) {
  const SearchOptions checked = checkedScore(points, count, cross, options);
  const PointSpan span(points, count);
  Classification c;
  // classifyPoints writes through a bare pointer, so the labels need their full length, one per
  // point, beforehand.
  c.labels.resize(count);
  c.inliers = internal::classifyPoints(span, {cross.x, cross.y, cross.angle},
                                       internal::tunablesOf(checked), c.labels.data());
  return c;
}

// Joins the warnings set in r with "; ", and gives an empty string when there are none. With 3 of
// 10 points outside the box and no inlier it reads "3 of 10 points outside the box; the cross has
// no inlier". minInlierShare only fills in the text; the flags in r decide what is said.
std::string warningsText(const SearchResult& r, double minInlierShare) {
  std::ostringstream text;
  const char* sep = "";
  auto say = [&](const std::string& what) {
    text << sep << what;
    sep = "; ";
  };
  if ((r.warnings & noPoints) != 0) say("no points");
  if ((r.warnings & pointsOutsideBox) != 0) {
    say(std::to_string(r.pointsOutsideBox) + " of " + std::to_string(r.points) +
        " points outside the box");
  }
  if ((r.warnings & noInliers) != 0) say("the cross has no inlier");
  // Having no inlier also means having few, so the weaker warning is left out when the stronger
  // one is given.
  if ((r.warnings & fewInliers) != 0 && (r.warnings & noInliers) == 0) {
    std::ostringstream share;
    // A stream prints 0.25 * 100 as "25", where std::to_string would give "25.000000".
    share << minInlierShare * 100;
    say("only " + std::to_string(r.inliers) + " of " + std::to_string(r.points) +
        " points are inliers, fewer than " + share.str() + " %");
  }
  return text.str();
}

}  // inline namespace v2

PointFile readPoints(const std::string& path) {
  PointFile file;
  internal::SkippedLineList skipped(file.skippedLines);
  file.points = internal::readDataFile(path, skipped);
  return file;
}

// Whole seconds, so two calls within the same second return the same value.
std::int64_t currentSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

const char* version() { return MORVANTA_PSO_VERSION; }

namespace internal {

Cross findCrossAsIn1_0(const Point* points, std::size_t count, std::int64_t seed, int threads,
                       std::ostream* progress, const std::atomic<bool>* stop) {
  // Fields that version 1.0 did not have stay at today's defaults. The three it had arrive as
  // separate arguments because its SearchOptions is a different type under the same name.
  SearchOptions options;
  options.threads = threads;
  options.progress = progress;
  options.stop = stop;
  return findCross(points, count, seed, options);
}

double crossFitnessAsIn1_0(const Point* points, std::size_t count, const Cross& cross) {
  return crossFitness(points, count, cross);
}

}  // namespace internal

}  // namespace morvanta_pso
