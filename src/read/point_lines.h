// The lines of a text, each parsed as a point or handed on as skipped.
#ifndef MORVANTA_POINT_LINES_H_
#define MORVANTA_POINT_LINES_H_

#include <cstring>

#include "read/line_parser.h"

namespace morvanta_pso::internal {

// Parses the lines from `line` to `end`, each ended by a '\n' or by `end`,
// handing each point to to.point and each line that is none to to.skipped.
template <class Handler>
void parsePointLines(const char* line, const char* end, Handler& to) {
  while (line != end) {
    Point p;
    const char* stop = line;
    const bool parsed = parseLeadingPoint(stop, end, p);
    // The parse stops at or before the newline, mostly right on it.
    const char* lineEnd = stop;
    if (lineEnd != end && *lineEnd != '\n') {
      const void* nl = std::memchr(lineEnd, '\n', static_cast<std::size_t>(end - lineEnd));
      lineEnd = nl != nullptr ? static_cast<const char*>(nl) : end;
    }
    if (parsed) {
      to.point(p);
    } else {
      to.skipped(line, lineEnd);
    }
    line = lineEnd == end ? end : lineEnd + 1;
  }
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_LINES_H_
