/*
 * Feeds literal argument lists to parseCommandLine and checks what comes back. A small helper
 * builds the argv array, so that each test states only the arguments after the program name.
 * Accepted command lines are checked field by field in the returned options. Refused ones sit in a
 * table that pairs the arguments with the start of the reason, which is read from the UsageError
 * thrown.
 */
#include "cli/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::cli {

namespace {

// The pointers in argv point into the strings of args, which this function owns until it returns,
// so they stay valid for the whole parse. The element put in first stands for argv[0], which
// parsing skips. No null pointer follows the last argument, so the parser has to stop by argc.
ProgramOptions parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"morvanta_pso"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, TheOneArgumentFormTakesTheDefaults) {
  const ProgramOptions o = parse({"points.dat"});
  EXPECT_EQ(o.path, "points.dat");
  EXPECT_FALSE(o.seeded || o.quiet || o.strict || o.help || o.version);
  // Most settings are compared with a default-constructed SearchOptions, so changing a default in
  // the library does not break this test. The right edge of the box is the exception: it is pinned
  // to 300.
  const SearchOptions defaults;
  EXPECT_EQ(o.search.radius, defaults.radius);
  EXPECT_EQ(o.search.inlierDistance, defaults.inlierDistance);
  EXPECT_EQ(o.search.particles, defaults.particles);
  EXPECT_EQ(o.search.iterations, defaults.iterations);
  EXPECT_EQ(o.search.restarts, defaults.restarts);
  EXPECT_FALSE(o.search.boxFromPoints);
  EXPECT_EQ(o.search.box.xMax, 300.0);
}

TEST(CommandLine, EveryOptionInBothForms) {
  // The same expectations run twice: first with name and value as two arguments (--radius 7.5),
  // then joined by an equals sign (--radius=7.5).
  for (const bool joined : {false, true}) {
    auto opt = [joined](const std::string& name, const std::string& value) {
      return joined ? std::vector<std::string>{name + "=" + value}
                    : std::vector<std::string>{name, value};
    };
    std::vector<std::string> args;
    // In the two-argument form the box and the seed begin with a dash, so a value must be taken as
    // it stands and not read as the next option. The box also mixes a fraction, an exponent and a
    // plus sign: 1e3 has to arrive as 1000 and +40 as 40.
    for (const auto& pair : {opt("--box", "-10,-20.5,1e3,+40"), opt("--radius", "7.5"),
                             opt("--inlier-distance", "0.25"), opt("--particles", "12"),
                             opt("--iterations", "0"), opt("--seed", "-9223372036854775808"),
                             opt("--restarts", "3"), opt("--format", "json")}) {
      args.insert(args.end(), pair.begin(), pair.end());
    }
    args.insert(args.end(), {"--quiet", "--strict", "data.dat"});
    const ProgramOptions o = parse(args);
    EXPECT_EQ(o.search.box.xMin, -10.0);
    EXPECT_EQ(o.search.box.yMin, -20.5);
    EXPECT_EQ(o.search.box.xMax, 1000.0);
    EXPECT_EQ(o.search.box.yMax, 40.0);
    EXPECT_EQ(o.search.radius, 7.5);
    EXPECT_EQ(o.search.inlierDistance, 0.25);
    EXPECT_EQ(o.search.particles, 12);
    EXPECT_EQ(o.search.iterations, 0);
    EXPECT_TRUE(o.seeded);
    // The lowest 64-bit integer has no positive counterpart, so a parser that read the digits
    // first and negated them afterwards in a signed type would overflow here.
    EXPECT_EQ(o.seed, INT64_MIN);
    EXPECT_EQ(o.search.restarts, 3);
    EXPECT_EQ(o.format, ProgramOptions::Format::json);
    EXPECT_TRUE(o.quiet && o.strict);
    EXPECT_EQ(o.path, "data.dat");
  }
  EXPECT_TRUE(parse({"--box", "auto", "a"}).search.boxFromPoints);
  // The certified method has to be named, because the default swarm method refuses --gap and the
  // two limits.
  const ProgramOptions proof = parse({"--method", "certified", "--gap", "0", "--time-limit", "2",
                                      "--memory-limit", "3G", "a"});
  EXPECT_EQ(proof.search.gap, 0.0);
  EXPECT_EQ(proof.search.timeLimit, 2.0);
  // 3G is 3 times 2^30, or 3221225472, which is more than a signed 32-bit integer holds; hence the
  // 64-bit literal.
  EXPECT_EQ(proof.search.memoryLimit, 3ull << 30);
  const std::vector<std::string> one = {"--method", "certified", "--memory-limit"};
  // Each call extends its own copy of the shared prefix, so one limit cannot leak into the next
  // parse.
  auto withLimit = [&](const std::string& v) {
    std::vector<std::string> args = one;
    args.insert(args.end(), {v, "a"});
    return parse(args).search.memoryLimit;
  };
  EXPECT_EQ(withLimit("123"), 123u);
  // The suffixes are powers of 1024: 5K is 5120 bytes and 7M is 7340032, while a bare number
  // counts bytes.
  EXPECT_EQ(withLimit("5K"), 5u << 10);
  EXPECT_EQ(withLimit("7M"), 7u << 20);
  // Several files: a record each, a table unless told otherwise.
  const ProgramOptions many = parse({"a", "-", "c"});
  EXPECT_EQ(many.paths, (std::vector<std::string>{"a", "-", "c"}));
  EXPECT_EQ(many.path, "a");
  EXPECT_EQ(many.format, ProgramOptions::Format::tsv);
  EXPECT_EQ(parse({"a"}).format, ProgramOptions::Format::arms);
  // An explicit format wins over the switch to tsv that several files bring about.
  EXPECT_EQ(parse({"--format", "json", "a", "b"}).format, ProgramOptions::Format::json);
}

TEST(CommandLine, FileNamesThatLookLikeOptions) {
  EXPECT_EQ(parse({"-"}).path, "-");
  // After a double dash everything is a file name, even the spelling of a real option; a lone dash
  // is a file name without it.
  EXPECT_EQ(parse({"--", "--help"}).path, "--help");
  EXPECT_EQ(parse({"--quiet", "--", "-x"}).path, "-x");
  // Help is accepted with no data file, although a line without one is otherwise refused.
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"--version", "ignored", "files"}).version);
}

TEST(CommandLine, BadCommandLinesSayWhy) {
  // Several rows sit just past a limit. The seed 9223372036854775808 is one more than the largest
  // signed 64-bit integer, and 17179869184G is 2^34 times 2^30, or 2^64, one more than an unsigned
  // 64-bit size holds. A value too large for a double, 1e999, is reported as not a number, while a
  // spelled-out inf is reported as not finite.
  const struct {
    std::vector<std::string> args;
    std::string reason;  // empty: the usage alone
  } cases[] = {
      {{}, ""},
      {{"--quiet"}, ""},
      {{"--frobnicate", "a.dat"}, "--frobnicate: no such option"},
      {{"-x", "a.dat"}, "-x: no such option"},
      {{"a.dat", "--radius"}, "--radius: wants a value"},
      {{"--radius", "0", "a.dat"}, "--radius: must be above 0, not 0"},
      {{"--radius", "-1", "a.dat"}, "--radius: must be above 0"},
      {{"--radius", "inf", "a.dat"}, "--radius: not a finite number"},
      {{"--radius", "nan", "a.dat"}, "--radius: not a finite number"},
      {{"--radius", "1e999", "a.dat"}, "--radius: not a number"},
      {{"--radius", "5x", "a.dat"}, "--radius: not a number"},
      {{"--radius=", "a.dat"}, "--radius: not a number"},
      {{"--inlier-distance", "-0", "a.dat"}, "--inlier-distance: must be above 0"},
      {{"--particles", "0", "a.dat"}, "--particles: must be from 1 to"},
      {{"--particles", "1.5", "a.dat"}, "--particles: not an integer"},
      {{"--restarts", "0", "a.dat"}, "--restarts: must be from 1 to"},
      {{"--iterations", "-1", "a.dat"}, "--iterations: must be from 0 to"},
      {{"--seed", "9223372036854775808", "a.dat"}, "--seed: out of range"},
      {{"--seed", "now", "a.dat"}, "--seed: not an integer"},
      {{"--box", "0,0,300", "a.dat"}, "--box: wants XMIN,YMIN,XMAX,YMAX or auto"},
      {{"--box", "0,0,0,300", "a.dat"}, "--box: XMAX must be above XMIN"},
      {{"--box", "0,10,300,5", "a.dat"}, "--box: YMAX must be above YMIN"},
      {{"--box", "0,0,300,inf", "a.dat"}, "--box: not a finite number"},
      {{"--box", "0,,300,300", "a.dat"}, "--box: not a number"},
      {{"--format", "csv", "a.dat"}, "--format: wants tsv or json, not 'csv'"},
      // An option the method does not read would change nothing.
      {{"--gap", "1e-3", "a.dat"}, "--gap: the swarm method does not use it (--method certified does)"},
      {{"--method", "robust", "--time-limit", "3", "a.dat"},
       "--time-limit: the robust method does not use it (--method certified does)"},
      {{"--memory-limit", "1G", "--method", "swarm", "a.dat"}, "--memory-limit: the swarm method"},
      {{"--method", "certified", "--restarts", "2", "a.dat"},
       "--restarts: the certified method does not use it (--method swarm or --method robust does)"},
      {{"--particles", "9", "--method=certified", "a.dat"}, "--particles: the certified method"},
      {{"--method", "certified", "--memory-limit", "0", "a.dat"}, "--memory-limit: must be above 0"},
      {{"--method", "certified", "--memory-limit", "-1", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--method", "certified", "--memory-limit", "1.5G", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--method", "certified", "--memory-limit", "G", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--method", "certified", "--memory-limit", "2T", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--method", "certified", "--memory-limit", "17179869184G", "a.dat"}, "--memory-limit: out of range"},
      {{"--method", "certified", "--memory-limit", "99999999999999999999", "a.dat"}, "--memory-limit: out of range"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    try {
      parse(c.args);
      // Reached only when nothing was thrown. The failure is recorded without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted:" << what;
    } catch (const UsageError& e) {
      const std::string reason = e.what();
      // The empty reason needs its own check, since an empty prefix would match every message.
      if (c.reason.empty()) {
        EXPECT_EQ(reason, "") << what;
      } else {
        // Only the start of the message is compared, so a row can leave out its tail, such as the
        // upper limit after "must be from 1 to". A message shorter than the expected prefix
        // compares unequal.
        EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << what << ": " << reason;
      }
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::cli
