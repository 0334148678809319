#include "cli/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::cli {

namespace {

ProgramOptions parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"morvanta_pso"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, TheOneArgumentFormTakesTheDefaults) {
  const ProgramOptions o = parse({"points.dat"});
  EXPECT_EQ(o.path, "points.dat");
  EXPECT_FALSE(o.seeded || o.quiet || o.strict || o.help || o.version);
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
  for (const bool joined : {false, true}) {
    auto opt = [joined](const std::string& name, const std::string& value) {
      return joined ? std::vector<std::string>{name + "=" + value}
                    : std::vector<std::string>{name, value};
    };
    std::vector<std::string> args;
    for (const auto& pair : {opt("--box", "-10,-20.5,1e3,+40"), opt("--radius", "7.5"),
                             opt("--inlier-distance", "0.25"), opt("--particles", "12"),
                             opt("--iterations", "0"), opt("--seed", "-9223372036854775808"),
                             opt("--restarts", "3"), opt("--memory-limit", "3G")}) {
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
    EXPECT_EQ(o.seed, INT64_MIN);
    EXPECT_EQ(o.search.restarts, 3);
    EXPECT_EQ(o.search.memoryLimit, 3ull << 30);
    EXPECT_TRUE(o.quiet && o.strict);
    EXPECT_EQ(o.path, "data.dat");
  }
  EXPECT_TRUE(parse({"--box", "auto", "a"}).search.boxFromPoints);
  EXPECT_EQ(parse({"--memory-limit", "123", "a"}).search.memoryLimit, 123u);
  EXPECT_EQ(parse({"--memory-limit", "5K", "a"}).search.memoryLimit, 5u << 10);
  EXPECT_EQ(parse({"--memory-limit", "7M", "a"}).search.memoryLimit, 7u << 20);
}

TEST(CommandLine, FileNamesThatLookLikeOptions) {
  EXPECT_EQ(parse({"-"}).path, "-");
  EXPECT_EQ(parse({"--", "--help"}).path, "--help");
  EXPECT_EQ(parse({"--quiet", "--", "-x"}).path, "-x");
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"--version", "ignored", "files"}).version);
}

TEST(CommandLine, BadCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    std::string reason;  // empty: the usage alone
  } cases[] = {
      {{}, ""},
      {{"a.dat", "b.dat"}, ""},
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
      {{"--memory-limit", "0", "a.dat"}, "--memory-limit: must be above 0"},
      {{"--memory-limit", "-1", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--memory-limit", "1.5G", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--memory-limit", "G", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--memory-limit", "2T", "a.dat"}, "--memory-limit: not a size in bytes"},
      {{"--memory-limit", "17179869184G", "a.dat"}, "--memory-limit: out of range"},
      {{"--memory-limit", "99999999999999999999", "a.dat"}, "--memory-limit: out of range"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted:" << what;
    } catch (const UsageError& e) {
      const std::string reason = e.what();
      if (c.reason.empty()) {
        EXPECT_EQ(reason, "") << what;
      } else {
        EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << what << ": " << reason;
      }
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::cli
