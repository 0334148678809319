#include "morvanta_pso/morvanta_pso.h"

#include <cmath>
#include <ctime>
#include <sstream>

#include "model/cross_model.h"
#include "read/data_file.h"
#include "search/cross_search.h"

namespace morvanta_pso {

namespace {

using internal::PointSpan;

void checkFinite(PointSpan points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      std::ostringstream message;
      message << "point " << i << " is not finite: (" << points[i].x << ", " << points[i].y << ")";
      throw std::invalid_argument(message.str());
    }
  }
}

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
  const PointSpan span(points, count);
  checkFinite(span);
  return internal::searchCrossAt(span, seed, options);
}

double crossFitness(const Point* points, std::size_t count, const Cross& cross) {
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
  internal::SkippedLineList skipped(file.skippedLines);
  file.points = internal::readDataFile(path, skipped);
  return file;
}

std::int64_t currentSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace morvanta_pso
