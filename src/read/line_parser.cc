#include "read/line_parser.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

namespace morvanta_pso::internal {

namespace {

// The white space of the "C" locale: blank, \t, \n, \v, \f and \r. When
// the newline ends the line it is not skipped as white space but stops the
// parse, as the end of the line would.
template <bool newlineEndsLine>
bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r' && (!newlineEndsLine || c != '\n'));
}

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The "C" locale, made once: the numbers of a data file are read the same
// whatever locale the program that reads them has set.
locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
  return c;
}

// The stream hands the text it gathered to strtod in the "C" locale and
// fails the extraction when strtod stops short or the value overflows to an
// infinity; a value too small to represent keeps whatever strtod made of it
// (0 or a subnormal).
bool convertLikeTheStream(const char* begin, const char* end, double& value) {
  const std::string text(begin, end);
  char* stop = nullptr;
  const double v = strtod_l(text.c_str(), &stop, cLocale());
  if (stop != text.c_str() + text.size() || std::isinf(v)) return false;
  value = v;
  return true;
}

// 10^0 .. 10^22, the powers of ten a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Scans the digits from `p` on, appending them to `mantissa` (which wraps
// past 19 digits; the caller then does not use it), and returns their end.
const char* scanDigits(const char* p, const char* end, std::uint64_t& mantissa) {
  for (; p != end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// The text of one number as the stream's grammar takes it, with what the
// conversion needs to know of it.
struct NumberText {
  const char* begin;  // the sign, or the first digit or '.'
  const char* end;    // just past the text
  bool negative;
  // The digits as an integer and the power of ten that scales it; good only
  // when !needsFullConversion.
  std::uint64_t mantissa;
  std::int64_t scale;
  bool needsFullConversion;
};

// Scans one number starting at `p`, as the stream does: skip white space,
// then take an optional sign, digits with at most one '.', and an exponent
// ('e' or 'E', an optional sign, digits) only after at least one digit.
// Returns false when that text is empty or incomplete. Leaves `p` just past
// the text.
template <bool newlineEndsLine>
inline bool scanNumber(const char*& p, const char* end, NumberText& number) {
  while (p != end && isBlank<newlineEndsLine>(*p)) ++p;
  number.begin = p;
  number.negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  std::uint64_t mantissa = 0;
  const char* const integerBegin = p;
  p = scanDigits(p, end, mantissa);
  std::ptrdiff_t digits = p - integerBegin;
  std::ptrdiff_t fractionDigits = 0;
  if (p != end && *p == '.') {
    const char* const fractionBegin = ++p;
    p = scanDigits(p, end, mantissa);
    fractionDigits = p - fractionBegin;
  }
  digits += fractionDigits;
  if (digits == 0) return false;  // empty, a lone sign or a lone '.'
  std::int64_t scale = -fractionDigits;
  // Past 19 digits the mantissa has wrapped; such numbers, and exponents
  // far past the exact powers of ten, take the full conversion.
  bool needsFullConversion = digits > 19;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const exponentBegin = p;
    std::int64_t exponent = 0;
    for (; p != end && isDigit(*p); ++p) {
      if (exponent < 100000) {
        exponent = exponent * 10 + (*p - '0');
      } else {
        needsFullConversion = true;
      }
    }
    if (p == exponentBegin) return false;  // "1e" and "1e+" do not convert
    scale += negativeExponent ? -exponent : exponent;
  }
  number.end = p;
  number.mantissa = mantissa;
  number.scale = scale;
  number.needsFullConversion = needsFullConversion;
  return true;
}

// The value of a scanned number, the one strtod gives. Returns false when
// the stream would fail the extraction: the value overflows.
inline bool convertNumber(const NumberText& number, double& value) {
  // An integer of at most 53 bits scaled by an exact power of ten is one
  // correctly rounded IEEE operation, so it gives the nearest double, the
  // same one strtod gives.
  const std::uint64_t mantissa = number.mantissa;
  const std::int64_t scale = number.scale;
  if (!number.needsFullConversion && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 &&
      scale <= 22) {
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / exactPowersOfTen[-scale] : m * exactPowersOfTen[scale];
    value = number.negative ? -v : v;
    return true;
  }
  // from_chars takes no leading '+'; the value is the same without it. It
  // reports over- and underflow as out of range, where the stream's rules
  // differ by direction, so those rare texts take the stream's own path.
  const char* const digitsBegin = *number.begin == '+' ? number.begin + 1 : number.begin;
  double v;
  const std::from_chars_result r = std::from_chars(digitsBegin, number.end, v);
  if (r.ec == std::errc() && r.ptr == number.end) {
    value = v;
    return true;
  }
  return convertLikeTheStream(number.begin, number.end, value);
}

// Extracts one number starting at `p`; on success `p` is left just past
// its text.
template <bool newlineEndsLine>
inline bool extractNumber(const char*& p, const char* end, double& value) {
  NumberText number;
  return scanNumber<newlineEndsLine>(p, end, number) && convertNumber(number, value);
}

template <bool newlineEndsLine>
bool parsePoint(const char*& p, const char* end, Point& point) {
  double x;
  double y;
  if (!extractNumber<newlineEndsLine>(p, end, x) ||
      !extractNumber<newlineEndsLine>(p, end, y)) {
    return false;
  }
  point = Point{x, y};
  return true;
}

}  // namespace

bool parsePointLine(const char* begin, const char* end, Point& point) {
  return parsePoint<false>(begin, end, point);
}

bool parseLeadingPoint(const char*& p, const char* end, Point& point) {
  return parsePoint<true>(p, end, point);
}

}  // namespace morvanta_pso::internal
