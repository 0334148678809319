// The fast parse of one data line: the first two numbers, read exactly as
// formatted stream extraction of doubles in the "C" locale reads them, but
// straight from a byte range, with no stream and no copy of the line.
#ifndef MORVANTA_LINE_PARSER_H_
#define MORVANTA_LINE_PARSER_H_

#include "cross_model.h"

// Reads x then y from the bytes [begin, end). Returns false, leaving `point`
// alone, when either number cannot be extracted; anything after the second
// number is ignored. Agrees with parseLine (driver.h) on every byte string,
// values included to the last bit.
bool parsePointLine(const char* begin, const char* end, Point& point);

// The same, allowed to look at the bytes up to `readable` (at least `end`)
// without taking them into the line, so that digits can be scanned eight
// bytes at a time right up to the line's end.
bool parsePointLine(const char* begin, const char* end, const char* readable, Point& point);

#endif  // MORVANTA_LINE_PARSER_H_
