// The fast parse of one data line: the first two numbers, read exactly as
// formatted stream extraction of doubles in the "C" locale reads them, but
// straight from a byte range, with no stream and no copy of the line.
#ifndef MORVANTA_LINE_PARSER_H_
#define MORVANTA_LINE_PARSER_H_

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// Reads x then y from the bytes [begin, end). Returns false, leaving `point`
// alone, when either number cannot be extracted; anything after the second
// number is ignored. Agrees with parsePlainLine (plain_reader.h) on every byte
// string, values included to the last bit.
bool parsePointLine(const char* begin, const char* end, Point& point);

// The same for a line inside a larger text: the line runs from `p` to the
// first '\n' or to `end`, whichever comes first. Leaves `p` where the parse
// stopped, at or before the line's end, so that finding the newline after a
// point costs little.
bool parseLeadingPoint(const char*& p, const char* end, Point& point);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_LINE_PARSER_H_
