#include "line_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// The white space of the "C" locale: blank, \t, \n, \v, \f and \r.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The stream hands the text it gathered to strtod and fails the extraction
// when strtod stops short or the value overflows to an infinity; a value too
// small to represent keeps whatever strtod made of it (0 or a subnormal).
// The program never changes the C library's locale, so strtod reads '.' as
// the decimal point.
bool convertLikeTheStream(const char* begin, const char* end, double& value) {
  const std::string text(begin, end);
  char* stop = nullptr;
  const double v = std::strtod(text.c_str(), &stop);
  if (stop != text.c_str() + text.size() || std::isinf(v)) return false;
  value = v;
  return true;
}

// Extracts one number starting at `p`, as the stream does: skip white space,
// then take an optional sign, digits with at most one '.', and an exponent
// ('e' or 'E', an optional sign, digits) only after at least one digit.
// On success `p` is left just past the number's text.
bool extractNumber(const char*& p, const char* end, double& value) {
  while (p != end && isBlank(*p)) ++p;
  const char* const start = p;
  if (p != end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  bool point = false;
  for (; p != end; ++p) {
    if (isDigit(*p)) {
      digits = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;  // empty, a lone sign or a lone '.'
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const exponent = p;
    while (p != end && isDigit(*p)) ++p;
    if (p == exponent) return false;  // "1e" and "1e+" do not convert
  }
  // from_chars takes no leading '+'; the value is the same without it. It
  // reports over- and underflow as out of range, where the stream's rules
  // differ by direction, so those rare texts take the stream's own path.
  const char* const digitsBegin = *start == '+' ? start + 1 : start;
  double v;
  const std::from_chars_result r = std::from_chars(digitsBegin, p, v);
  if (r.ec == std::errc() && r.ptr == p) {
    value = v;
    return true;
  }
  return convertLikeTheStream(start, p, value);
}

}  // namespace

bool parsePointLine(const char* begin, const char* end, Point& point) {
  const char* p = begin;
  double x;
  double y;
  if (!extractNumber(p, end, x) || !extractNumber(p, end, y)) return false;
  point = Point{x, y};
  return true;
}
