/*
 * Turns the command line into ProgramOptions in one pass over the arguments, throwing UsageError
 * at the first mistake it meets. Plain flags are handled in the loop; an option with a value is
 * looked up in a table, whose setter converts the text and stores it. The number readers under the
 * setters accept a text only as a whole. Checks that need the complete command line, such as
 * whether the method reads an option, come after the loop, because options may stand in any order.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "api/search_options.h"
#include "search/method.h"

namespace morvanta_pso::cli {

const char usageLine[] = "morvanta_pso <datafile.dat>";

// The defaults in this text are typed in, not read from the options, so a changed default has to
// be changed here too.
std::string helpText() {
  return "Usage: morvanta_pso [options] <datafile.dat>...\n"
         "Finds the cross (two perpendicular lines through a centre) that fits the points\n"
         "of the data file best, one point per line: x, then y. \"-\" reads standard input.\n"
         "Writes the cross's two arms on standard output, progress and a summary line\n"
         "(centre x, centre y, angle in degrees, fitness) on standard error. With several\n"
         "files, or --format, writes one record a file on standard output instead.\n"
         "\n"
         "Options:\n"
         "  --box XMIN,YMIN,XMAX,YMAX  the centres searched (default 0,0,300,300)\n"
         "  --box auto                 the bounding box of the points\n"
         "  --radius R                 points farther than R from the centre are outliers;\n"
         "                             also the half-length of the arms (default 20)\n"
         "  --inlier-distance D        points farther than D from both lines are outliers,\n"
         "                             and each outlier costs D (default 2)\n"
         "  --radius auto, --inlier-distance auto\n"
         "                             estimated from the data: from the points' extent,\n"
         "                             then from the cross found, until they stand still\n"
         "  --auto                     --box auto --radius auto --inlier-distance auto\n"
         "  --refine                   fit both lines again to the inliers by least squares,\n"
         "                             and say the cross's standard errors\n"
         "  --particles N              the swarm's particles (default 30)\n"
         "  --iterations N             the swarm's iterations (default 200)\n"
         "  --seed T                   search as a run started at calendar second T would\n"
         "                             (default: the current second)\n"
         "  --restarts K               the best of K searches, seeded T, T+1, ... (default 1)\n"
         "  --method M                 swarm (the default), robust (finds the score's best\n"
         "                             cross more often) or certified (proves it)\n"
         "  --gap G                    certified: stop within this share of the proven\n"
         "                             bound (default 1e-6)\n"
         "  --time-limit S             certified: stop after S seconds with the best so far\n"
         "  --memory-limit SIZE        certified: stop once the cells take SIZE bytes (with\n"
         "                             K, M or G: times 1024, 1024^2, 1024^3) with the best\n"
         "                             so far\n"
         "  --format tsv|json          one record a file on standard output, numbers in\n"
         "                             full: a tab-separated table with a header line, or\n"
         "                             a JSON object a line; no progress, no arms\n"
         "  --quiet                    no progress on standard error; the summary stays\n"
         "  --strict                   when the result cannot be trusted (no points, points\n"
         "                             outside the box, no or few inliers), say why on\n"
         "                             standard error and exit with status 3\n"
         "  --help                     this text\n"
         "  --version                  the version\n"
         "  --                         the next argument is the data file, even if it\n"
         "                             starts with -\n"
         "\n"
         "Exit status: 0 on success, 3 for a --strict warning, 1 when some of several\n"
         "files failed (their records say why), 255 on failure.\n";
}

namespace {

// Puts the option's name before the reason, as in "--gap: wants a value". It never returns, so the
// readers below go on after a call to it as if the check had passed.
[[noreturn]] void bad(const std::string& option, const std::string& why) {
  throw UsageError(option + ": " + why);
}

// The digits of a number, past a sign that from_chars does not take.
const char* digitsOf(const std::string& text) {
  // "+5" is read from the 5. "+-5" and a lone "+" are left whole, so that from_chars stops at the
  // plus and the caller refuses them; skipping the plus of "+-5" would let it pass as -5.
  return text.size() > 1 && text[0] == '+' && text[1] != '-' ? text.data() + 1 : text.data();
}

double realOf(const std::string& option, const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(digitsOf(text), end, value);
  // from_chars succeeds on a number with something after it, so the end is checked too: "12mm"
  // stops at the m and is refused. It skips no leading spaces either. A number too large for a
  // double, such as 1e999, also ends here.
  if (text.empty() || error != std::errc() || stop != end) {
    bad(option, "not a number: '" + text + "'");
  }
  // from_chars reads "inf" and "nan" as numbers, so they get past the check above and are refused
  // here.
  if (!std::isfinite(value)) bad(option, "not a finite number: '" + text + "'");
  return value;
}

long long integerOf(const std::string& option, const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(digitsOf(text), end, value);
  // Tested before the general error so that a well-formed integer beyond 64 bits is called out of
  // range, not "not an integer". "5.0" gets the second message, since reading stops at the point.
  if (error == std::errc::result_out_of_range) bad(option, "out of range: '" + text + "'");
  if (text.empty() || error != std::errc() || stop != end) {
    bad(option, "not an integer: '" + text + "'");
  }
  return value;
}

// Both limits are allowed values, and both must fit an int for the cast at the end to keep the
// value. The comparison is made in long long, before narrowing: 4294967297 is refused, where a
// cast first would have wrapped it to 1.
int countOf(const std::string& option, const std::string& text, long long least, long long most) {
  const long long value = integerOf(option, text);
  if (value < least || value > most) {
    bad(option, "must be from " + std::to_string(least) + " to " + std::to_string(most) +
                    ", not " + text);
  }
  return static_cast<int>(value);
}

// A size in bytes: digits, and K, M or G for 2^10, 2^20 or 2^30 of them.
std::uint64_t bytesOf(const std::string& option, const std::string& text) {
  std::string digits = text;
  int shift = 0;
  const std::string units = "KMG";
  // The unit's place in "KMG" gives the shift: K is at 0 and shifts by 10, M by 20, G by 30. So
  // "4M" becomes the digits "4" and a shift of 20, which is 4194304. Lower-case letters are not
  // units and fail as stray characters.
  const std::size_t unit = digits.empty() ? std::string::npos : units.find(digits.back());
  if (unit != std::string::npos) {
    shift = 10 * static_cast<int>(unit + 1);
    digits.pop_back();
  }
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  // Read straight from the text, without digitsOf, and into an unsigned value: a size with a sign,
  // plus or minus, is refused.
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error == std::errc::result_out_of_range) bad(option, "out of range: '" + text + "'");
  // A unit alone, such as "K", leaves no digits and is refused here.
  if (digits.empty() || error != std::errc() || stop != end) {
    bad(option, "not a size in bytes (digits, and K, M or G): '" + text + "'");
  }
  if (value == 0) bad(option, "must be above 0, not " + text);
  // Checked before shifting, since the shift would drop the high bits silently. With G the largest
  // value allowed is 2^34 - 1; 17179869184G would come out as 0.
  if (value > (UINT64_MAX >> shift)) bad(option, "out of range: '" + text + "'");
  return value << shift;
}

double positiveOf(const std::string& option, const std::string& text) {
  const double value = realOf(option, text);
  if (!(value > 0)) bad(option, "must be above 0, not " + text);
  return value;
}

// Reads "auto" or four numbers between commas. The box is stored only after all the checks, and
// each form sets boxFromPoints, so the last --box or --auto on the command line decides.
void setBox(ProgramOptions& o, const std::string& option, const std::string& text) {
  if (text == "auto") {
    o.search.boxFromPoints = true;
    return;
  }
  std::vector<double> corners;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // At the last field comma is npos, and substr cuts the huge length down to what is left. An
    // empty field, as in "0,0,,300" or after a trailing comma, reaches realOf as an empty text and
    // is refused.
    corners.push_back(realOf(option, text.substr(from, comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (corners.size() != 4) bad(option, "wants XMIN,YMIN,XMAX,YMAX or auto, not '" + text + "'");
  // Equal corners are refused too, so a box given here has a width and a height above 0.
  if (!(corners[2] > corners[0])) bad(option, "XMAX must be above XMIN in '" + text + "'");
  if (!(corners[3] > corners[1])) bad(option, "YMAX must be above YMIN in '" + text + "'");
  o.search.boxFromPoints = false;
  o.search.box = CentreBox{corners[0], corners[1], corners[2], corners[3]};
}

// The options that take a value, and what each does with it.
struct ValueOption {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing. The setter gets
  // the option's name for its error messages.
  void (*set)(ProgramOptions& o, const std::string& option, const std::string& value);
};

// A new option with a value needs a row here; if only some methods read it, it needs one in
// methodOptions as well.
const ValueOption valueOptions[] = {
    {"--box", setBox},
    {"--radius",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       // A number clears the flag that "auto" or an earlier --auto set, so "--auto --radius 15"
       // searches with 15 while the box and the inlier distance stay automatic.
       o.search.radiusFromPoints = v == "auto";
       if (!o.search.radiusFromPoints) o.search.radius = positiveOf(n, v);
     }},
    {"--inlier-distance",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.inlierDistanceFromPoints = v == "auto";
       if (!o.search.inlierDistanceFromPoints) o.search.inlierDistance = positiveOf(n, v);
     }},
    {"--particles",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.particles = countOf(n, v, 1, internal::maxParticles);
     }},
    {"--iterations",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       // No iterations at all is allowed, unlike no particles; the upper limit is the largest
       // 32-bit int.
       o.search.iterations = countOf(n, v, 0, 2147483647);
     }},
    {"--seed",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.seed = integerOf(n, v);
       // Any integer is a valid seed, 0 and negatives included, so a separate flag tells a given
       // seed from none.
       o.seeded = true;
     }},
    {"--method",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       if (!methodNamed(v, &o.search.method)) {
         bad(n, "wants " + internal::methodNameList() + ", not '" + v + "'");
       }
     }},
    {"--gap",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.gap = realOf(n, v);
       // 0 is allowed here, where the time limit must be above 0.
       if (!(o.search.gap >= 0)) bad(n, "must be 0 or more, not " + v);
     }},
    {"--time-limit",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.timeLimit = positiveOf(n, v);
     }},
    {"--memory-limit",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.memoryLimit = bytesOf(n, v);
     }},
    {"--format",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       if (v == "tsv") {
         o.format = ProgramOptions::Format::tsv;
       } else if (v == "json") {
         o.format = ProgramOptions::Format::json;
       } else {
         bad(n, "wants tsv or json, not '" + v + "'");
       }
     }},
    {"--restarts",
     [](ProgramOptions& o, const std::string& n, const std::string& v) {
       o.search.restarts = countOf(n, v, 1, internal::maxRestarts);
     }},
};

// The options that only some methods read, and the bit of what they read.
struct MethodOption {
  const char* name;
  internal::MethodSetting setting;
};

// Options missing from this table are accepted with every method. Several options may share one
// setting, as the three of proofLimits do; a method then reads all of them or none.
const MethodOption methodOptions[] = {
    {"--particles", internal::swarmSize},    {"--iterations", internal::swarmSize},
    {"--restarts", internal::restartCount},  {"--gap", internal::proofLimits},
    {"--time-limit", internal::proofLimits}, {"--memory-limit", internal::proofLimits},
};

// An option the chosen method does not read is a mistake: it would change
// nothing.
void checkMethodReads(const ProgramOptions& o, const std::vector<std::string>& given) {
  // `given` holds the names of the options that took a value, as typed and without the value. The
  // first clash in the order of methodOptions is reported, not the first on the command line.
  const internal::Method& method = *internal::methodOf(o.search.method);
  for (const MethodOption& m : methodOptions) {
    if ((method.uses & m.setting) != 0) continue;
    for (const std::string& name : given) {
      if (name != m.name) continue;
      std::string readers;
      for (const internal::Method& other : internal::methods()) {
        if ((other.uses & m.setting) == 0) continue;
        // Gathers the methods that do read the setting, so that the message can name them: two of
        // them, A and B, give "--method A or --method B".
        readers += std::string(readers.empty() ? "" : " or ") + "--method " + other.name;
      }
      bad(name, std::string("the ") + method.name + " method does not use it (" + readers +
                    " does)");
    }
  }
}

}  // namespace

ProgramOptions parseCommandLine(int argc, const char* const* argv) {
  ProgramOptions o;
  std::vector<std::string> files;
  std::vector<std::string> given;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-" alone is standard input, a file like any other.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      // The size test also makes an empty argument a file name. After "--" everything is a file,
      // even "--help".
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // The loop goes on, so a mistake later on the command line still throws, even with --help.
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    if (arg == "--quiet" || arg == "-q") {
      o.quiet = true;
      continue;
    }
    if (arg == "--strict") {
      o.strict = true;
      continue;
    }
    if (arg == "--refine") {
      o.search.refine = true;
      continue;
    }
    if (arg == "--auto") {
      // Only flags are set, and a box or radius given before stays stored beside them. An explicit
      // value after --auto clears its own flag again.
      o.search.boxFromPoints = true;
      o.search.radiusFromPoints = true;
      o.search.inlierDistanceFromPoints = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without an equals sign, substr up to npos gives the whole argument. Only the first one
    // splits, so a value may contain others. A flag with a value, such as "--quiet=1", matched
    // none of the tests above and ends as an unknown option.
    const std::string name = arg.substr(0, equals);
    const ValueOption* option = nullptr;
    for (const ValueOption& v : valueOptions) {
      if (name == v.name) option = &v;
    }
    if (option == nullptr) bad(name, "no such option (morvanta_pso --help lists them)");
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, which is what lets "--seed -5" work;
      // "--seed --" likewise takes "--" as the value and fails on it.
      value = argv[++i];
    } else {
      bad(name, "wants a value");
    }
    option->set(o, name, value);
    given.push_back(name);
  }
  // Returned before the checks that follow, so --help and --version need no data file; path and
  // paths are not filled in then.
  if (o.help || o.version) return o;
  // The one UsageError thrown here with an empty message, as there is no option to name.
  if (files.empty()) throw UsageError("");
  // Waits for the end of the loop because --method may come after the options it rules out.
  checkMethodReads(o, given);
  // Arms are written for a single file only. Several files without a --format get the table; a
  // format that was asked for is kept.
  if (files.size() > 1 && o.format == ProgramOptions::Format::arms) {
    o.format = ProgramOptions::Format::tsv;
  }
  o.path = files[0];
  o.paths = files;
  return o;
}

}  // namespace morvanta_pso::cli
