/*
 * Runs the public calls that search for crosses and score them: each checks what the caller
 * passed, turns the options into the core's Settings and hands the points to the internal
 * functions. The settings are checked before the count, and the count before any point is read; a
 * failed check is thrown as std::invalid_argument. The calls over many sets split the threads
 * among searches run at once, and each of those goes through the single-set findCross. They differ
 * in how they fail: one keeps an exception per set, the other throws for the whole call. The 1.0
 * entry points come back in through the same public functions.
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
#include "api/search_options.h"
#include "search/finding.h"
#include "search/method.h"
#include "threads/cpu_count.h"
#include "threads/each_index.h"

namespace morvanta_pso {

namespace {

using internal::PointSpan;
using internal::Settings;

// Checks the count before any point is read: a count beyond maxPoints is
// more than the caller's memory can hold, or more than the search numbers.
void checkCount(std::size_t count) {
  if (count > maxPoints) {
    throw std::invalid_argument("too many points: " + std::to_string(count) + ", at most " +
                                std::to_string(maxPoints));
  }
}

void checkFinite(PointSpan points) {
  // An empty set passes, as the loop never runs. The index in the message counts from 0.
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      std::ostringstream message;
      message << "point " << i << " is not finite: (" << points[i].x << ", " << points[i].y << ")";
      throw std::invalid_argument(message.str());
    }
  }
}

void checkCross(const Cross& cross) {
  if (!std::isfinite(cross.x) || !std::isfinite(cross.y) || !std::isfinite(cross.angle)) {
    std::ostringstream message;
    message << "cross is not finite: (" << cross.x << ", " << cross.y << ", " << cross.angle << ")";
    throw std::invalid_argument(message.str());
  }
}

// A failed check, thrown as the caller's error.
void checkOrThrow(bool ok, const std::string& why) {
  // The reason is taken by reference because callers fill it in the same call that passes it: the
  // text is read here, after the check has written it, whichever argument was evaluated first.
  if (!ok) throw std::invalid_argument(why);
}

// Every point an outlier costs count times the inlier distance: a sum that
// must be a number, or every cross would score -inf alike.
void checkTotalCost(std::size_t count, const Settings& s) {
  // With 400 points and a distance of 1e306 the product is 4e308, past the largest double of about
  // 1.8e308, so it becomes infinite and is refused.
  if (!std::isfinite(static_cast<double>(count) * s.inlierDistance)) {
    std::ostringstream message;
    message << "inlier distance must be below the largest double over the points (" << count
            << "), not " << s.inlierDistance;
    throw std::invalid_argument(message.str());
  }
}

// The settings of a search of `count` points, checked, with the threads it
// is given.
Settings searchSettingsFor(std::size_t count, const SearchOptions& given) {
  std::string why;
  // The size comes first: completeOptions copies only as many bytes as structSize says, so a size
  // too small would silently drop the caller's settings.
  checkOrThrow(internal::checkSize(given, &why), why);
  Settings settings = internal::settingsOf(internal::completeOptions(given));
  checkOrThrow(internal::checkSettings(settings, &why), why);
  checkTotalCost(count, settings);
  // methodOf returns null for an unknown method, so this must follow checkSettings, which refuses
  // one. The thread count asked for is replaced here by the one the method chooses for this many
  // points.
  settings.threads = internal::methodOf(settings.method)
                         ->threadsToUse(settings.threads, count, internal::usableCpus());
  return settings;
}

}  // namespace

const char* SearchStopped::what() const noexcept { return "search stopped"; }

DataFileError::DataFileError(const std::string& message, int errorNumber)
    : std::runtime_error(message), errorNumber_(errorNumber) {}

DataFileError::~DataFileError() = default;

PointSetError::PointSetError(std::size_t index, const std::string& failure)
    : std::runtime_error("point set " + std::to_string(index) + ": " + failure), index_(index) {}

PointSetError::~PointSetError() = default;

// Being inline, the namespace lets callers write morvanta_pso::findCross, while the linker's names
// carry v3 and so stay apart from those of the v2 functions.
inline namespace v3 {

SearchResult findCross(const Point* points, std::size_t count, std::int64_t seed,
                       const SearchOptions& options) {
  const Settings checked = searchSettingsFor(count, options);
  checkCount(count);
  // The span is built only after the count has passed, as checkFinite reads every point in it.
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::findBestCross(span, seed, checked);
}

std::vector<SearchResult> findCrosses(const Point* points, std::size_t count, std::size_t k,
                                      std::int64_t seed, const SearchOptions& options) {
  const Settings checked = searchSettingsFor(count, options);
  if (k == 0) throw std::invalid_argument("k must be 1 or more, not 0");
  checkCount(count);
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::findSeveralCrosses(span, k, seed, checked);
}

namespace {

// The options each set of many is searched with, checked, and how many
// searches run at once: where the sets are fewer than the threads, each
// search shares out the rest (findCross takes no more of them than pay).
SearchOptions eachSetsOptions(std::size_t count, const SearchOptions& options, int& together) {
  std::string why;
  // Checked once for all sets, before any search starts: a bad option is thrown as
  // std::invalid_argument itself, not as the failure of one set, and is refused even where there
  // are no sets.
  checkOrThrow(checkOptions(options, &why), why);
  SearchOptions each = internal::completeOptions(options);
  const int threads = each.threads > 0 ? each.threads : internal::usableCpus();
  // 8 threads and 3 sets give 3 searches at once with 8 / 3 = 2 threads each; 3 threads and 10
  // sets give 3 searches of 1 thread. A count of 0 is taken as 1, which keeps it from becoming the
  // divisor below.
  together = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(count, 1),
                                                    static_cast<std::size_t>(threads)));
  each.threads = std::max(1, threads / together);
  // Searches running at once would mix their output in one stream and their calls in one callback,
  // so both are dropped, even for a single set.
  each.progress = nullptr;
  each.iterationDone = nullptr;
  return each;
}

}  // namespace

std::vector<SetOutcome> findCrossOutcomes(const SeededPoints* sets, std::size_t count,
                                          const SearchOptions& options, SetDone setDone,
                                          void* context) {
  int together = 1;
  const SearchOptions each = eachSetsOptions(count, options, together);
  // Sized before the searches start: each writes only the element of its own index, so the
  // outcomes keep the order of the sets whichever finishes first.
  std::vector<SetOutcome> outcomes(count);
  const internal::IndexFailure failure = internal::runEachIndex(count, together, [&](std::size_t i) {
    SetOutcome& o = outcomes[i];
    try {
      o.result = findCross(sets[i].points, sets[i].count, sets[i].seed, each);
      o.found = true;
    } catch (const SearchStopped&) {
      throw;  // the whole call's
    } catch (...) {
      // The exception is kept for the caller and the function returns normally, so the other sets
      // go on. setDone is not called for a set that failed.
      o.error = std::current_exception();
      return;
    }
    // This stands outside the try, so an exception from setDone is not recorded as the set's error
    // but ends the whole call below.
    if (setDone != nullptr) setDone(context, i, o.result);
  });
  if (failure.failure) std::rethrow_exception(failure.failure);
  return outcomes;
}

std::vector<SearchResult> findCrossEach(const SeededPoints* sets, std::size_t count,
                                        const SearchOptions& options, SetDone setDone,
                                        void* context) {
  int together = 1;
  const SearchOptions each = eachSetsOptions(count, options, together);
  std::vector<SearchResult> results(count);
  const internal::IndexFailure failure = internal::runEachIndex(count, together, [&](std::size_t i) {
    results[i] = findCross(sets[i].points, sets[i].count, sets[i].seed, each);
    if (setDone != nullptr) setDone(context, i, results[i]);
  });
  if (!failure.failure) return results;
  // A stop is the whole call's, whichever set saw it first.
  if (each.stop != nullptr && each.stop->load()) throw SearchStopped();
  try {
    // Thrown again only to sort it by type in the handlers below.
    std::rethrow_exception(failure.failure);
  } catch (const SearchStopped&) {
    // This handler comes first, since a later one would wrap the stop as the failure of one set.
    throw;
  } catch (const std::exception& e) {
    // The caller catches a PointSetError with the index and text of the failure, and can still
    // reach the original exception nested in it. An exception thrown by setDone arrives the same
    // way.
    std::throw_with_nested(PointSetError(failure.index, e.what()));
  } catch (...) {
    std::throw_with_nested(PointSetError(failure.index, "unknown failure"));
  }
}

namespace {

// The checks of a score of one cross: its settings, the points, the cross.
Settings checkedScore(const Point* points, std::size_t count, const Cross& cross,
                      const SearchOptions& options) {
  std::string why;
  checkOrThrow(internal::checkSize(options, &why), why);
  const Settings checked = internal::settingsOf(internal::completeOptions(options));
  // Only the radius and the inlier distance are checked, so options that a search would refuse,
  // such as 0 particles, still score a cross.
  checkOrThrow(internal::checkScoreSettings(checked, &why), why);
  checkTotalCost(count, checked);
  checkCount(count);
  checkFinite(PointSpan(points, count));
  checkCross(cross);
  return checked;
}

}  // namespace

double crossFitness(const Point* points, std::size_t count, const Cross& cross,
                    const SearchOptions& options) {
  const Settings checked = checkedScore(points, count, cross, options);
  return internal::crossFitness(PointSpan(points, count), {cross.x, cross.y, cross.angle},
                                internal::tunablesOf(checked));
}

Classification classify(const Point* points, std::size_t count, const Cross& cross,
                        const SearchOptions& options) {
  const Settings checked = checkedScore(points, count, cross, options);
  const PointSpan span(points, count);
  Classification c;
  // The labels need their full length first, because classifyPoints gets only a bare pointer to
  // write through.
  c.labels.resize(count);
  c.inliers = internal::classifyPoints(span, {cross.x, cross.y, cross.angle},
                                       internal::tunablesOf(checked), c.labels.data());
  return c;
}

bool checkOptions(const SearchOptions& options, std::string* why) {
  // The && stops at a bad size, so the options are not completed from it and the reason stays the
  // one about the size. The total cost is not checked here, as it depends on the number of points.
  return internal::checkSize(options, why) &&
         internal::checkSettings(internal::settingsOf(internal::completeOptions(options)), why);
}

std::vector<std::string> methodNames() {
  std::vector<std::string> names;
  for (const internal::Method& m : internal::methods()) names.push_back(m.name);
  return names;
}

bool methodNamed(const std::string& name, SearchMethod* method) {
  const internal::Method* m = internal::methodNamed(name);
  // An unknown name leaves *method as it was, and a null method just asks whether the name exists.
  if (m != nullptr && method != nullptr) *method = m->id;
  return m != nullptr;
}

std::string warningsText(const SearchResult& r, double minInlierShare) {
  std::ostringstream text;
  const char* sep = "";
  // The separator is empty for the first warning and set after it, so the text neither starts nor
  // ends with one.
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
  // A cross without inliers is also below any positive share; only the stronger warning is given
  // then.
  if ((r.warnings & fewInliers) != 0 && (r.warnings & noInliers) == 0) {
    std::ostringstream share;
    // A stream writes a share of 0.1 as 10 and 0.125 as 12.5, where std::to_string would add six
    // decimals.
    share << minInlierShare * 100;
    say("only " + std::to_string(r.inliers) + " of " + std::to_string(r.points) +
        " points are inliers, fewer than " + share.str() + " %");
  }
  if ((r.warnings & notProven) != 0) {
    std::ostringstream proof;
    // A status that is neither of the two limits falls through to the last text.
    proof << "not proven: "
          << (r.status == SearchStatus::memoryLimit ? "stopped at its memory limit"
              : r.status == SearchStatus::timeLimit ? "stopped at its time limit"
                                                    : "the cells left are too small to halve")
          << " with fitness " << r.fitness << " against an upper bound of " << r.upperBound;
    say(proof.str());
  }
  return text.str();
}

}  // inline namespace v3

PointFile readPoints(const std::string& path) {
  PointFile file;
  internal::SkippedLineList skipped(file.skippedLines);
  file.points = internal::readDataFile(path, skipped);
  return file;
}

std::int64_t currentSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The macro is expanded when the library is compiled, so this names the library that is running,
// not the header the caller was built with.
const char* version() { return MORVANTA_PSO_VERSION; }

namespace internal {

Cross findCrossAsIn1_0(const Point* points, std::size_t count, std::int64_t seed, int threads,
                       std::ostream* progress, const std::atomic<bool>* stop) {
  SearchOptions options;
  options.threads = threads;
  options.progress = progress;
  options.stop = stop;
  // The result is cut down to its Cross part, which is all that callers of 1.0 have room for.
  return findCross(points, count, seed, options);
}

double crossFitnessAsIn1_0(const Point* points, std::size_t count, const Cross& cross) {
  // The public crossFitness is found through the namespace of the argument types; the one in
  // internal hides it from ordinary lookup.
  return crossFitness(points, count, cross);
}

}  // namespace internal

}  // namespace morvanta_pso
