#include "read/line_parser.h"

#include <locale.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read/plain_reader.h"
#include "test_util.h"

#ifndef MORVANTA_EMULATED
#define MORVANTA_EMULATED 0
#endif

namespace morvanta_pso::internal {

namespace {

std::string compare(const std::string& line, bool plainOk, Point plain, bool fastOk, Point fast) {
  if (plainOk != fastOk) {
    return visible(line) + (plainOk ? ": only the stream reads it" : ": only the fast parse reads it");
  }
  if (plainOk && (!sameBits(plain.x, fast.x) || !sameBits(plain.y, fast.y))) {
    char values[128];
    std::snprintf(values, sizeof values, ": stream (%a, %a), fast (%a, %a)", plain.x, plain.y,
                  fast.x, fast.y);
    return visible(line) + values;
  }
  return "";
}

// Empty when the fast parse and the stream agree on `line`, both alone and
// as the first line of a text, where the newline ends it; else what differs.
std::string difference(const std::string& line) {
  Point plain{-7, -7};
  Point fast{-7, -7};
  const bool plainOk = parsePlainLine(line, plain);
  const bool fastOk = parsePointLine(line.data(), line.data() + line.size(), fast);
  std::string d = compare(line, plainOk, plain, fastOk, fast);
  if (!d.empty()) return d;

  const std::string firstLine = line.substr(0, line.find('\n'));
  const std::string text = line + "\n9 9\n";
  Point first{-7, -7};
  Point inText{-7, -7};
  const bool firstOk = parsePlainLine(firstLine, first);
  const char* stop = text.data();
  const bool inTextOk = parseLeadingPoint(stop, text.data() + text.size(), inText);
  d = compare(firstLine, firstOk, first, inTextOk, inText);
  if (!d.empty()) return "in a text: " + d;
  if (stop > text.data() + firstLine.size()) return "in a text: " + visible(line) + ": parsed past its newline";
  return "";
}

struct LineCase {
  std::string text;
  bool parses;
  double x;
  double y;
};

const double maxDouble = DBL_MAX;
const double minSubnormal = 4.9406564584124654e-324;

// What the data-file grammar makes of single lines, at its edges.
const LineCase grammarCases[] = {
    // Two numbers; anything after them is ignored.
    {"1 2", true, 1, 2},
    {"1 2 3", true, 1, 2},
    {"1 2abc", true, 1, 2},
    {"  -1.5e1\t7", true, -15, 7},
    {"+3 +4", true, 3, 4},
    {"007 0e0", true, 7, 0},
    {"1E+2 2e-1", true, 100, 0.2},
    // The second number begins where the first one ends.
    {"1-2", true, 1, -2},
    {"1+2", true, 1, 2},
    {"1.5.5", true, 1.5, 0.5},
    {"1e5.5 9", true, 1e5, 0.5},  // a '.' after the exponent ends the number
    {"1. .5", true, 1, 0.5},
    {"1.e5 .5e1", true, 1e5, 5},
    {"1e5e3", false, 0, 0},  // the second number would begin at "e3"
    // Numbers that are not numbers.
    {"1ee5 2", false, 0, 0},
    {"1e+-5 2", false, 0, 0},
    {"+-1 2", false, 0, 0},
    {".e5 1", false, 0, 0},
    {"1e 2", false, 0, 0},
    {"1e+ 2", false, 0, 0},
    {"- 1 2", false, 0, 0},
    {". 2", false, 0, 0},
    {"1 .e5", false, 0, 0},
    {"-", false, 0, 0},
    {"0x10 5", false, 0, 0},
    {"0 x10", false, 0, 0},
    {"inf 1", false, 0, 0},
    {"nan 1", false, 0, 0},
    {"1 infinity", false, 0, 0},
    // Zeros and long runs of digits.
    {"0e5 0E-0", true, 0, 0},
    {"-0 +0", true, -0.0, 0},
    {"000000000000000000000000000012.5000000000000000000000 -00.0", true, 12.5, -0.0},
    {"1e0000000000000000000000000002 1e-00000000000000000000000000001", true, 100, 0.1},
    // The ends of the range: too small reads as 0, too large does not read.
    {"1e-999 5", true, 0, 5},
    {"1.5e-400 2", true, 0, 2},
    {"-1e-999 2", true, -0.0, 2},
    {"1e-99999999999999999999 2", true, 0, 2},
    {"1e999 2", false, 0, 0},
    {"-1e999 2", false, 0, 0},
    {"2 1e999", false, 0, 0},
    {"1e99999999999999999999 2", false, 0, 0},
    {"4.9e-324 -0", true, 4.9e-324, -0.0},
    {"4.9406564584124654e-324 2.4703282292062328e-324", true, minSubnormal, minSubnormal},
    {"2.4703282292062327e-324 -2.4703282292062327e-324", true, 0, -0.0},  // below half: 0
    {"2.2250738585072011e-308 1", true, 2.2250738585072011e-308, 1},
    {"1.7976931348623157e308 -1e308", true, maxDouble, -1e308},
    {"1.7976931348623158e308 -1.7976931348623157e308", true, maxDouble, -maxDouble},
    {"1.7976931348623159e308 1", false, 0, 0},
    {"1 -1.7976931348623159e308", false, 0, 0},
    // White space, missing numbers and stray bytes.
    {"3 4\r", true, 3, 4},
    {"\v\f3\r4", true, 3, 4},
    {"\t\v\f\r 3\r\n4", true, 3, 4},  // '\n' is white space to the stream too
    {"3\r", false, 0, 0},
    {"1", false, 0, 0},
    {"1 ", false, 0, 0},
    {"", false, 0, 0},
    {"   ", false, 0, 0},
    {"1,2", false, 0, 0},
    {"a 1", false, 0, 0},
    {"# 1 2", false, 0, 0},
    {std::string("1\0 2", 4), false, 0, 0},
    {std::string("1 2\0", 4), true, 1, 2},
    {"\xa0" "1 2", false, 0, 0},
    {"1\xa0" "2", false, 0, 0},
};

// The plain parse reads each row as the table says, to the bit; the fast
// parses agree with it, alone and inside a text.
void expectTheGrammarTable() {
  for (const LineCase& c : grammarCases) {
    SCOPED_TRACE(visible(c.text));
    Point plain{-99, -99};
    const bool ok = parsePlainLine(c.text, plain);
    EXPECT_EQ(ok, c.parses);
    if (ok && c.parses) {
      EXPECT_TRUE(sameBits(plain.x, c.x) && sameBits(plain.y, c.y))
          << "read as " << std::hexfloat << plain.x << " " << plain.y;
    }
    EXPECT_EQ(difference(c.text), "");
  }
}

TEST(ParsePlainLine, GrammarTableHoldsForThePlainAndTheFastParses) { expectTheGrammarTable(); }

// A locale of the C library whose decimal point is a comma, set while this
// lives: German, from the system's locales, or else made with localedef.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (setIfComma(name)) return;
    }
    const std::string dir = ::testing::TempDir() + "/comma_locale_" + std::to_string(getpid());
    // The host's localedef writes the files for a machine of its own byte
    // order unless told: under an emulator of the other order they would
    // not load.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const char* order = "--big-endian";
#else
    const char* order = "--little-endian";
#endif
    const std::string make = std::string("localedef ") + order + " -i de_DE -f UTF-8 '" + dir +
                             "/de_DE.UTF-8' >/dev/null 2>&1";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (std::system(make.c_str()) != 0) {
      whyNot_ = "no German locale, and localedef could not make one (from Debian's locales)";
    } else {
      setenv("LOCPATH", dir.c_str(), 1);
      if (!setIfComma("de_DE.UTF-8")) whyNot_ = "the locale localedef made does not load";
      unsetenv("LOCPATH");
    }
    std::filesystem::remove_all(dir, ignored);
  }
  ~CommaDecimalLocale() { setlocale(LC_ALL, "C"); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // Empty once the locale is set.
  const std::string& whyNot() const { return whyNot_; }

 private:
  static bool setIfComma(const char* name) {
    if (setlocale(LC_ALL, name) == nullptr) return false;
    if (std::strcmp(localeconv()->decimal_point, ",") == 0) return true;
    setlocale(LC_ALL, "C");
    return false;
  }

  std::string whyNot_;
};

// Whatever locale the program that reads a file has set, the numbers read
// as they do in the "C" locale: the rare texts handed to strtod too.
TEST(ParsePointLine, TheCLibrarysLocaleChangesNothing) {
  const CommaDecimalLocale comma;
  if (!comma.whyNot().empty()) GTEST_SKIP() << comma.whyNot();
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  ASSERT_STREQ(text, "1,5") << "the locale is set";
  expectTheGrammarTable();
}

// The decimal digits of `digits` times `factor` (below 2^59).
std::string times(const std::string& digits, std::uint64_t factor) {
  std::string product;
  std::uint64_t carry = 0;
  for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
    const std::uint64_t v = static_cast<std::uint64_t>(*d - '0') * factor + carry;
    product += static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  for (; carry != 0; carry /= 10) product += static_cast<char>('0' + carry % 10);
  return std::string(product.rbegin(), product.rend());
}

std::string power(std::uint64_t base, int exponent) {
  std::string digits = "1";
  for (int i = 0; i < exponent; ++i) digits = times(digits, base);
  return digits;
}

// Right at, just under and just over the point where a value rounds to an
// infinity, and where it rounds away from 0 to the smallest subnormal,
// written out exactly: m * 2^e as m * 2^e digits, m * 2^-e as m * 5^e digits
// with the exponent e-e.
TEST(ParsePointLine, RoundingAtTheEndsOfTheRange) {
  const std::uint64_t two59 = std::uint64_t{1} << 59;
  const std::uint64_t two50 = std::uint64_t{1} << 50;
  const struct {
    std::string text;
    bool parses;
    double x;
  } cases[] = {
      // 2^1024 - 2^970, halfway from DBL_MAX to 2^1024: DBL_MAX is odd, so to infinity
      {times(power(2, 965), two59 - 32), false, 0},
      {times(power(2, 965), two59 - 33), true, maxDouble},
      {times(power(2, 965), two59 - 31), false, 0},
      // 2^-1075, halfway from 0 to the smallest subnormal: 0 is even
      {power(5, 1075) + "e-1075", true, 0},
      {times(power(5, 1125), two50 + 1) + "e-1125", true, minSubnormal},
      {times(power(5, 1125), two50 - 1) + "e-1125", true, 0},
  };
  for (const auto& c : cases) {
    for (const char* sign : {"", "-"}) {
      const std::string line = sign + c.text + " 1";
      Point stream{0, 0};
      const bool streamOk = parsePlainLine(line, stream);
      EXPECT_EQ(streamOk, c.parses) << line.substr(0, 40);
      if (streamOk && c.parses) {
        EXPECT_TRUE(sameBits(stream.x, *sign != '\0' ? -c.x : c.x)) << line.substr(0, 40);
      }
      EXPECT_EQ(difference(line), "");
    }
  }
}

TEST(ParsePointLine, FailureLeavesThePointAlone) {
  Point p{-7, -7};
  const std::string line = "5 x";
  EXPECT_FALSE(parsePointLine(line.data(), line.data() + line.size(), p));
  EXPECT_TRUE(sameBits(p.x, -7) && sameBits(p.y, -7));
}

// Random text built to hit every branch of the grammar and every corner of
// the conversion: signs, dots, exponents, white space and stray bytes,
// digit strings far beyond 17 digits, values at the overflow and underflow
// thresholds, exact halfway points between neighbouring doubles.
class LineGenerator {
 public:
  explicit LineGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string line() {
    switch (below(6)) {
      case 0:
        return noise(below(24));
      case 1:
      case 2:
        return separator() + number() + separator() + number() + tail();
      case 3:
        return separator() + boundaryNumber() + separator() + number() + tail();
      case 4:
        return separator() + number() + separator() + boundaryNumber() + tail();
      default:
        return mutate(separator() + number() + " " + boundaryNumber());
    }
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string noise(std::size_t length) {
    static const char alphabet[] = "0123456789012345+-.eE \t\r\v\f\nxXinfa,#\xa0";
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[below(sizeof alphabet - 1)];
    if (chance(10)) s.insert(below(s.size() + 1), 1, '\0');
    return s;
  }

  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }

  std::size_t digitCount() {
    if (chance(3)) return 300 + below(500);
    if (chance(15)) return 16 + below(10);
    return below(8);
  }

  std::string number() {
    std::string s;
    if (chance(40)) s += "+-"[below(2)];
    if (chance(2)) s += "+-"[below(2)];
    if (chance(10)) s += std::string(chance(10) ? 300 + below(300) : 1 + below(4), '0');
    s += digits(digitCount());
    if (chance(50)) {
      s += '.';
      if (chance(2)) s += '.';
      if (chance(10)) s += std::string(chance(10) ? 300 + below(30) : 1 + below(6), '0');
      s += digits(digitCount());
    }
    if (chance(50)) {
      s += "eE"[below(2)];
      if (chance(50)) s += "+-"[below(2)];
      if (chance(5)) s += std::string(20 + below(10), '0');
      const std::size_t kind = below(4);
      if (kind == 0) s += digits(below(4));
      if (kind == 1) s += std::to_string(290 + below(40));
      if (kind == 2) s += std::to_string(300 + below(40));
      if (kind == 3) s += digits(10 + below(15));
    }
    return s;
  }

  // A decimal text of a double near the ends of the range, or of the exact
  // midpoint between two neighbouring doubles, or of a point just beside it.
  std::string boundaryNumber() {
    static const double anchors[] = {DBL_MAX, DBL_MIN, minSubnormal, 1.0, 0.1, 1e22, 1e23, 9007199254740993.0};
    double d;
    switch (below(3)) {
      case 0:
        d = anchors[below(sizeof anchors / sizeof anchors[0])];
        for (std::size_t steps = below(4); steps > 0; --steps) d = std::nextafter(d, 0.0);
        break;
      case 1: {
        std::uint64_t bits = rng_() & 0x7fefffffffffffffULL;
        std::memcpy(&d, &bits, sizeof d);
        break;
      }
      default:
        d = std::ldexp(static_cast<double>(rng_() >> 11), -1074 + static_cast<int>(below(60)));
    }
    if (chance(50)) d = -d;
    char text[1200];
    const std::size_t form = below(4);
    if (form == 0) {
      std::snprintf(text, sizeof text, "%.17g", d);
    } else if (form == 1) {
      std::snprintf(text, sizeof text, "%.*e", static_cast<int>(below(30)), d);
    } else {
      // Long double holds the midpoint of two neighbouring doubles exactly,
      // and printf writes its decimal expansion in full.
      const long double next = std::nextafter(d, d < 0 ? -DBL_MAX : DBL_MAX);
      const long double mid = (static_cast<long double>(d) + next) / 2;
      std::snprintf(text, sizeof text, "%.1100Le", mid);
      std::string s = text;
      const std::size_t e = s.find('e');
      std::size_t last = s.find_last_not_of('0', e - 1);
      s.erase(last + 1, e - last - 1);
      if (form == 3) {  // nudge just past or short of the tie
        if (chance(50)) {
          s.insert(s.find('e'), "000000000000000000000000001");
        } else if (s[s.find('e') - 1] != '.') {
          char& lastDigit = s[s.find('e') - 1];
          if (lastDigit > '0') --lastDigit;
          s.insert(s.find('e'), "9999999999999999999999999999");
        }
      }
      return s;
    }
    return text;
  }

  std::string separator() {
    static const char* const seps[] = {"", " ", "  ", "\t", "\r", " \v\f", "\n"};
    return seps[below(sizeof seps / sizeof seps[0])];
  }

  std::string tail() {
    if (chance(60)) return "";
    if (chance(50)) return "\r";
    return noise(below(6));
  }

  // Replaces, inserts or deletes a few bytes anywhere.
  std::string mutate(std::string s) {
    static const char bytes[] = "0123456789+-.eE \t\r\0x";
    for (std::size_t n = 1 + below(3); n > 0; --n) {
      const std::size_t at = below(s.size() + 1);
      const char c = bytes[below(sizeof bytes - 1)];
      switch (below(3)) {
        case 0:
          if (at < s.size()) s[at] = c;
          break;
        case 1:
          s.insert(at, 1, c);
          break;
        default:
          if (at < s.size()) s.erase(at, 1);
      }
    }
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(ParsePointLine, AgreesWithTheStreamOnAGeneratedCorpus) {
  LineGenerator generate(20261220);
  std::vector<std::string> differences;
  std::size_t parsed = 0;
  // Under an emulator, a tenth: the same kinds of line, in the time the
  // other tests take there.
  const std::size_t lines = MORVANTA_EMULATED ? 20000 : 200000;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = generate.line();
    Point p;
    parsed += parsePlainLine(line, p);
    std::string d = difference(line);
    if (!d.empty() && differences.size() < 10) differences.push_back(d);
  }
  for (const std::string& d : differences) ADD_FAILURE() << d;
  EXPECT_TRUE(differences.empty());
  // The corpus is only useful if both outcomes are common in it.
  EXPECT_GT(parsed, lines / 5);
  EXPECT_LT(parsed, lines - lines / 5);
}

}  // namespace

}  // namespace morvanta_pso::internal
