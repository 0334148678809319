#include "read/plain_reader.h"

#include <locale>
#include <sstream>

namespace morvanta_pso::internal {

bool parsePlainLine(const std::string& line, Point& point) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  // A number's extraction allocates; without this a failed allocation would
  // pass for a line that does not parse, and its point would be lost.
  in.exceptions(std::ios_base::badbit);
  double x = 0.0;
  double y = 0.0;
  if (!(in >> x >> y)) return false;
  point = Point{x, y};
  return true;
}

PointSet readPlainPoints(std::istream& in, SkippedLineSink& skipped) {
  // Let a failing read surface as an exception rather than look like the
  // end of the file; this also lets memory exhaustion through unchanged.
  in.exceptions(std::ios_base::badbit);
  PointSet points;
  std::string line;
  // getline fails only when it extracts nothing at the end of the input, so
  // a last line without a newline is still a line.
  while (std::getline(in, line)) {
    Point p;
    if (parsePlainLine(line, p)) {
      points.push_back(p);
    } else {
      skipped.skipped(line.data(), line.data() + line.size());
      skipped.flush();
    }
  }
  return points;
}

}  // namespace morvanta_pso::internal
