/*
 * Carries calls made with the public types of morvanta_pso over to the search, scoring and reading
 * code in the global namespace, and carries results and errors back. Points given as a pointer and
 * a count are first copied into a PointSet, then take the same path as callers who already hold
 * one, so the checks for finite input sit in one place. A stopped search and a failed read are
 * caught here and thrown again as the library's own exception types.
 */
#include "morvanta_pso/morvanta_pso.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <streambuf>

#include "cross_search.h"
#include "driver.h"
#include "library.h"
#include "point_reader.h"
#include "swarm.h"

namespace morvanta_pso {

namespace {

void checkFinite(const PointSet& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      std::ostringstream message;
      message << "point " << i << " is not finite: (" << points[i].x << ", " << points[i].y << ")";
      throw std::invalid_argument(message.str());
    }
  }
}

// Converts point by point because the library's Point and the global ::Point are separate types.
// With a count of 0 the pointer is never read, so it may be null.
PointSet pointSetOf(const Point* points, std::size_t count) {
  PointSet set(count);
  for (std::size_t i = 0; i < count; ++i) set[i] = ::Point{points[i].x, points[i].y};
  return set;
}

// Takes the reader's "Skipped line <text>" reports apart into the texts.
class SkippedLineCollector : public std::streambuf {
 public:
  explicit SkippedLineCollector(std::vector<std::string>& lines) : lines_(lines) {}

 protected:
  // No put area is ever set, so a single character put to the stream lands here and joins the
  // newline handling of xsputn.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }

  // A report may arrive in pieces: what follows the last newline waits in current_ for a later
  // call. Writes of "Skipped line ", "4 x" and a newline give one entry, "4 x".
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const char* end = s + n;
    while (s != end) {
      const char* newline = static_cast<const char*>(std::memchr(s, '\n', end - s));
      if (newline == nullptr) {
        current_.append(s, end);
        break;
      }
      current_.append(s, newline);
      finishLine();
      s = newline + 1;
    }
    return n;
  }

 private:
  void finishLine() {
    static const std::string prefix = "Skipped line ";
    // Taken off once and only at the front, so the same words later in the skipped text stay. A
    // report of an empty line is the bare prefix and leaves an empty entry.
    if (current_.compare(0, prefix.size(), prefix) == 0) current_.erase(0, prefix.size());
    lines_.push_back(std::move(current_));
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // gathered.
    current_.clear();
  }

  std::vector<std::string>& lines_;
  std::string current_;
};

}  // namespace

const char* SearchStopped::what() const noexcept { return "search stopped"; }

DataFileError::DataFileError(const std::string& message, int errorNumber)
    : std::runtime_error(message), errorNumber_(errorNumber) {}

DataFileError::~DataFileError() = default;

Cross findCrossIn(const PointSet& points, std::int64_t seed, const SearchOptions& options) {
  if (options.threads < 0) {
    throw std::invalid_argument("threads must be 0 (as many as pay) or more, not " +
                                std::to_string(options.threads));
  }
  checkFinite(points);
  // The seed's bits are those of the second, as the program takes its clock.
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(seed));
  // A stream with no buffer discards what is written to it; it stands in when the caller asks for
  // no progress.
  std::ostream none(nullptr);
  ::SearchOptions search;
  search.threads = options.threads;
  search.stop = options.stop;
  ParamVector best(3, 0.0);
  try {
    const double fitness = searchCrosses(points, searchLower(), searchUpper(), best, random,
                                         options.progress != nullptr ? *options.progress : none,
                                         search);
    return Cross{best[0], best[1], best[2], fitness};
  } catch (const ::SearchStopped&) {
    throw SearchStopped();
  }
}

Cross findCross(const Point* points, std::size_t count, std::int64_t seed,
                const SearchOptions& options) {
  return findCrossIn(pointSetOf(points, count), seed, options);
}

double crossFitnessIn(const PointSet& points, const Cross& cross) {
  checkFinite(points);
  if (!std::isfinite(cross.x) || !std::isfinite(cross.y) || !std::isfinite(cross.angle)) {
    std::ostringstream message;
    message << "cross is not finite: (" << cross.x << ", " << cross.y << ", " << cross.angle << ")";
    throw std::invalid_argument(message.str());
  }
  return crossFitnessOf(points, {cross.x, cross.y, cross.angle});
}

double crossFitness(const Point* points, std::size_t count, const Cross& cross) {
  return crossFitnessIn(pointSetOf(points, count), cross);
}

// Texts are appended as their reports arrive, so those gathered before a failed read are still in
// skippedLines when DataFileError is thrown.
PointSet readPointSet(const std::string& path, std::vector<std::string>& skippedLines) {
  SkippedLineCollector collector(skippedLines);
  std::ostream skipped(&collector);
  try {
    return readDataFile(path, skipped);
  } catch (const DataFileFailure& e) {
    throw DataFileError(e.what(), e.errorNumber);
  }
}

PointFile readPoints(const std::string& path) {
  PointFile file;
  const PointSet points = readPointSet(path, file.skippedLines);
  file.points.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) file.points[i] = Point{points[i].x, points[i].y};
  return file;
}

std::int64_t currentSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Without the leading :: this would call itself without end.
double angleInDegrees(double angle) { return ::angleInDegrees(angle); }

std::array<Point, 5> armPoints(const Cross& cross) {
  const std::array<::Point, 5> arm = ::armPoints(cross.x, cross.y, cross.angle);
  std::array<Point, 5> points;
  for (std::size_t i = 0; i < arm.size(); ++i) points[i] = Point{arm[i].x, arm[i].y};
  return points;
}

}  // namespace morvanta_pso
