#include "morvanta_pso/morvanta_pso.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <streambuf>

#include "model/cross_model.h"
#include "read/data_file.h"
#include "search/cross_search.h"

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

void checkFinite(PointSpan points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      std::ostringstream message;
      message << "point " << i << " is not finite: (" << points[i].x << ", " << points[i].y << ")";
      throw std::invalid_argument(message.str());
    }
  }
}

// Takes the reader's "Skipped line <text>" reports apart into the texts.
class SkippedLineCollector : public std::streambuf {
 public:
  explicit SkippedLineCollector(std::vector<std::string>& lines) : lines_(lines) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }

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
    if (current_.compare(0, prefix.size(), prefix) == 0) current_.erase(0, prefix.size());
    lines_.push_back(std::move(current_));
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

Cross findCross(const Point* points, std::size_t count, std::int64_t seed,
                const SearchOptions& options) {
  if (options.threads < 0) {
    throw std::invalid_argument("threads must be 0 (as many as pay) or more, not " +
                                std::to_string(options.threads));
  }
  checkCount(count);
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::searchCrossAt(span, seed, options);
}

double crossFitness(const Point* points, std::size_t count, const Cross& cross) {
  checkCount(count);
  const PointSpan span(points, count);
  checkFinite(span);
  if (!std::isfinite(cross.x) || !std::isfinite(cross.y) || !std::isfinite(cross.angle)) {
    std::ostringstream message;
    message << "cross is not finite: (" << cross.x << ", " << cross.y << ", " << cross.angle << ")";
    throw std::invalid_argument(message.str());
  }
  return internal::crossFitness(span, {cross.x, cross.y, cross.angle});
}

PointFile readPoints(const std::string& path) {
  PointFile file;
  SkippedLineCollector collector(file.skippedLines);
  std::ostream skipped(&collector);
  file.points = internal::readDataFile(path, skipped);
  return file;
}

std::int64_t currentSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace morvanta_pso
