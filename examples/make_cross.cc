// Writes a synthetic cross as a morvanta_pso data file: points scattered
// along two perpendicular arms through a centre, with Gaussian noise across
// the arms, and a share of outliers spread evenly over the square the tool
// searches (0 to 300 in x and y).
//
// The draws use only the 64-bit Mersenne Twister, whose output the C++
// standard fixes, and turn its bits into numbers here, so a seed gives the
// same file with any standard library.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace {

const char* const usage =
    "usage: make_cross [--centre X,Y] [--angle RAD] [--arm LEN] [--noise SIGMA]\n"
    "                  [--outliers FRACTION] [--count N] [--seed S]\n"
    "Writes COUNT points of a cross to standard output, one \"x y\" per line.\n"
    "Defaults: --centre 150,100 --angle 0.5 --arm 20 --noise 0.5 --outliers 0.3\n"
    "          --count 400 --seed 1\n";

constexpr double pi = 3.14159265358979323846;
constexpr double searchSide = 300.0;

struct Options {
  double centreX = 150.0;
  double centreY = 100.0;
  double angle = 0.5;
  double arm = 20.0;
  double noise = 0.5;
  double outliers = 0.3;
  unsigned long long count = 400;
  std::uint64_t seed = 1;
};

double parseDouble(const std::string& name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    throw std::invalid_argument(name + " needs a number, not '" + text + "'");
  }
  return v;
}

unsigned long long parseCount(const std::string& name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull accepts a sign and negates; a count is never negative.
  if (end == text || *end != '\0' || errno == ERANGE || std::strchr(text, '-') != nullptr) {
    throw std::invalid_argument(name + " needs a whole number, not '" + text + "'");
  }
  return v;
}

void parseCentre(const char* text, Options& o) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) throw std::invalid_argument("--centre needs X,Y, not '" + std::string(text) + "'");
  o.centreX = parseDouble("--centre", std::string(text, comma).c_str());
  o.centreY = parseDouble("--centre", comma + 1);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) throw std::invalid_argument("unknown option or missing value: " + name);
    const char* value = argv[++i];
    if (name == "--centre") {
      parseCentre(value, o);
    } else if (name == "--angle") {
      o.angle = parseDouble(name, value);
    } else if (name == "--arm") {
      o.arm = parseDouble(name, value);
    } else if (name == "--noise") {
      o.noise = parseDouble(name, value);
    } else if (name == "--outliers") {
      o.outliers = parseDouble(name, value);
    } else if (name == "--count") {
      o.count = parseCount(name, value);
    } else if (name == "--seed") {
      o.seed = parseCount(name, value);
    } else {
      throw std::invalid_argument("unknown option: " + name);
    }
  }
  if (o.arm < 0.0) throw std::invalid_argument("--arm must not be negative");
  if (o.noise < 0.0) throw std::invalid_argument("--noise must not be negative");
  if (o.outliers < 0.0 || o.outliers > 1.0) throw std::invalid_argument("--outliers must lie in [0, 1]");
  return o;
}

// A double in [0, 1) from the top 53 bits of one draw.
double uniform(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

// One standard normal draw (Box-Muller; the second value is not kept, so
// every point takes the same number of draws).
double gaussian(std::mt19937_64& engine) {
  const double u1 = 1.0 - uniform(engine);  // in (0, 1], so the log is finite
  const double u2 = uniform(engine);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * pi * u2);
}

void writePoints(const Options& o) {
  std::mt19937_64 engine(o.seed);
  const double c = std::cos(o.angle);
  const double s = std::sin(o.angle);
  for (unsigned long long i = 0; i < o.count; ++i) {
    double x = 0.0;
    double y = 0.0;
    if (uniform(engine) < o.outliers) {
      x = searchSide * uniform(engine);
      y = searchSide * uniform(engine);
    } else {
      // Along one of the two arms, then off it by the noise.
      const bool second = uniform(engine) < 0.5;
      const double along = o.arm * (2.0 * uniform(engine) - 1.0);
      const double across = o.noise * gaussian(engine);
      const double dx = second ? -s : c;
      const double dy = second ? c : s;
      x = o.centreX + along * dx - across * dy;
      y = o.centreY + along * dy + across * dx;
    }
    if (std::printf("%.4f %.4f\n", x, y) < 0) throw std::runtime_error(std::strerror(errno));
  }
  if (std::fflush(stdout) != 0) throw std::runtime_error(std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    writePoints(parseOptions(argc, argv));
    return 0;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "make_cross: %s\n%s", e.what(), usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_cross: %s\n", e.what());
    return 1;
  }
}
