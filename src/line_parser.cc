#include "line_parser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// 10^0 .. 10^22, the powers of ten a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t integerPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                                100000, 1000000, 10000000, 100000000};

// Digits are scanned eight bytes at a time, the first byte lowest.
constexpr bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// How many of the eight bytes, first byte lowest, are decimal digits before
// the first one that is not. A byte is a digit when its high nibble is 3
// both before and after adding 6; a carry out of a byte only disturbs the
// bytes after it, which no longer count.
int leadingDigits(std::uint64_t bytes) {
  const std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0;
  const std::uint64_t test =
      ((bytes & highNibbles) | (((bytes + 0x0606060606060606) & highNibbles) >> 4)) ^
      0x3333333333333333;
  return test == 0 ? 8 : __builtin_ctzll(test) / 8;
}

// The value of the first `count` (1 to 8) bytes, all digits, as a decimal
// number: the digits are moved to the top so that zero bytes lead, then
// pairs, fours and eights are combined by multiplication.
std::uint64_t digitsValue(std::uint64_t bytes, int count) {
  std::uint64_t d = (bytes - 0x3030303030303030) << (8 * (8 - count));
  d = d * 10 + (d >> 8);
  d = ((d & 0x000000FF000000FF) * 0x000F424000000064 +
       ((d >> 16) & 0x000000FF000000FF) * 0x0000271000000001) >>
      32;
  return d & 0xFFFFFFFF;
}

// Scans the digits from `p` on, appending them to `mantissa` (which wraps
// past 19 digits; the caller then does not use it), and returns their end.
// Reads eight bytes at a time while that stays before `readable`.
const char* scanDigits(const char* p, const char* end, const char* readable,
                       std::uint64_t& mantissa) {
  while (littleEndian && readable - p >= 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    int count = leadingDigits(bytes);
    if (count > end - p) count = static_cast<int>(end - p);
    if (count == 0) return p;
    mantissa = mantissa * integerPowersOfTen[count] + digitsValue(bytes, count);
    p += count;
    if (count < 8) return p;
  }
  for (; p != end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// Extracts one number starting at `p`, as the stream does: skip white space,
// then take an optional sign, digits with at most one '.', and an exponent
// ('e' or 'E', an optional sign, digits) only after at least one digit.
// On success `p` is left just past the number's text.
bool extractNumber(const char*& p, const char* end, const char* readable, double& value) {
  while (p != end && isBlank(*p)) ++p;
  const char* const start = p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  std::uint64_t mantissa = 0;
  const char* const integerBegin = p;
  p = scanDigits(p, end, readable, mantissa);
  std::ptrdiff_t digits = p - integerBegin;
  std::ptrdiff_t fractionDigits = 0;
  if (p != end && *p == '.') {
    const char* const fractionBegin = ++p;
    p = scanDigits(p, end, readable, mantissa);
    fractionDigits = p - fractionBegin;
  }
  digits += fractionDigits;
  if (digits == 0) return false;  // empty, a lone sign or a lone '.'
  std::int64_t scale = -fractionDigits;
  // Past 19 digits the mantissa below would overflow; such numbers, and
  // exponents far past the exact powers of ten, take the full conversion.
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
  // An integer of at most 53 bits scaled by an exact power of ten is one
  // correctly rounded IEEE operation, so it gives the nearest double, the
  // same one strtod gives.
  if (!needsFullConversion && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / exactPowersOfTen[-scale] : m * exactPowersOfTen[scale];
    value = negative ? -v : v;
    return true;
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

bool parsePointLine(const char* begin, const char* end, const char* readable, Point& point) {
  const char* p = begin;
  double x;
  double y;
  if (!extractNumber(p, end, readable, x) || !extractNumber(p, end, readable, y)) return false;
  point = Point{x, y};
  return true;
}

bool parsePointLine(const char* begin, const char* end, Point& point) {
  return parsePointLine(begin, end, end, point);
}
