// The plain reading of a data file: getline and formatted stream extraction,
// line by line. It is the reference the fast reader (point_reader.h,
// line_parser.h) must match to the bit.
#ifndef MORVANTA_PLAIN_READER_H_
#define MORVANTA_PLAIN_READER_H_

#include <istream>
#include <string>

#include "model/cross_model.h"
#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// Reads the first two numbers of `line` by formatted stream extraction in
// the "C" locale. Returns false when either extraction fails.
bool parsePlainLine(const std::string& line, Point& point);

// Reads every line of `in` (a last line without a newline included); lines
// that do not parse are handed to `skipped`, which is flushed after each.
// Throws std::ios_base::failure when reading fails.
PointSet readPlainPoints(std::istream& in, SkippedLineSink& skipped);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_PLAIN_READER_H_
