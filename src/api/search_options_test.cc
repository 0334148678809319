/*
 * Tests what the library accepts as options, the exact words it refuses them with, and that the
 * searches and scores refuse them too. Most cases start from default options and spoil a field or
 * two, then ask checkOptions and the calls that throw. The rest cover callers with a shorter
 * options struct, the agreement between the core's defaults and the public ones, and the names of
 * the methods.
 */
#include "api/search_options.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvanta_pso/morvanta_pso.h"
#include "search/method.h"

namespace morvanta_pso {
namespace {

// One refused setting: a label for the trace, a change to default options, and the whole message
// expected.
struct BadOption {
  const char* what;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*set)(SearchOptions& o);
  const char* why;
};

// Each row spoils a single field, so no earlier check can answer in its place. The box rows count
// on default minimums of 0: an xMax of 0 tests equal edges, a yMax of -5 reversed ones.
const BadOption badOptions[] = {
    {"threads", [](SearchOptions& o) { o.threads = -1; },
     "threads must be 0 (as many as pay) or more, not -1"},
    {"radius", [](SearchOptions& o) { o.radius = 0; }, "radius must be a positive finite number, not 0"},
    {"radius inf", [](SearchOptions& o) { o.radius = INFINITY; },
     "radius must be a positive finite number, not inf"},
    {"distance", [](SearchOptions& o) { o.inlierDistance = NAN; },
     "inlier distance must be a positive finite number, not nan"},
    {"box", [](SearchOptions& o) { o.box.yMin = -INFINITY; }, "box must be finite, not -inf"},
    {"box x", [](SearchOptions& o) { o.box.xMax = 0; },
     "box's xMax must be above its xMin 0, not 0"},
    {"box y", [](SearchOptions& o) { o.box.yMax = -5; },
     "box's yMax must be above its yMin 0, not -5"},
    {"particles", [](SearchOptions& o) { o.particles = 0; },
     "particles must be from 1 to 1000000, not 0"},
    {"iterations", [](SearchOptions& o) { o.iterations = -2; }, "iterations must be 0 or more, not -2"},
    {"restarts", [](SearchOptions& o) { o.restarts = 1000001; },
     "restarts must be from 1 to 1000000, not 1000001"},
    {"share", [](SearchOptions& o) { o.minInlierShare = 1.5; },
     "the least share of inliers must be from 0 to 1, not 1.5"},
    {"method", [](SearchOptions& o) { o.method = static_cast<SearchMethod>(3); },
     "method must be swarm, robust or certified, not 3"},
    {"gap", [](SearchOptions& o) { o.gap = -1e-9; }, "gap must be 0 or more, finite, not -1e-09"},
    {"time limit", [](SearchOptions& o) { o.timeLimit = INFINITY; },
     "time limit must be 0 (none) or more seconds, finite, not inf"},
};

TEST(CheckOptions, SaysWhatFindCrossThrows) {
  const std::vector<Point> points = {{1, 2}, {3, 4}};
  // The marker shows that a successful check does not write to the reason.
  std::string why = "untouched";
  EXPECT_TRUE(checkOptions(SearchOptions(), &why));
  EXPECT_EQ(why, "untouched");
  for (const BadOption& c : badOptions) {
    SCOPED_TRACE(c.what);
    // Fresh options for each row, so that one bad value does not carry over to the next.
    SearchOptions o;
    c.set(o);
    EXPECT_FALSE(checkOptions(o, &why));
    EXPECT_EQ(why, c.why);
    // Without a place for the reason the answer must be the same.
    EXPECT_FALSE(checkOptions(o));
    try {
      findCross(points, 1, o);
      // Reached only if findCross returned; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.why);
    }
  }
}

TEST(CheckOptions, AnUnsetSizeIsRefusedNotIgnored) {
  // A zeroed struct (memset, or a C caller) would otherwise take every
  // default, whatever it set.
  const std::vector<Point> points = {{1, 2}};
  SearchOptions o;
  o.structSize = 0;
  // Were the size not checked, none of the caller's bytes would be copied, and this bad radius
  // would give way to the default and pass.
  o.radius = -5;
  std::string why;
  EXPECT_FALSE(checkOptions(o, &why));
  // rfind from position 0 can match only at the start, so this compares the beginning of the
  // message and leaves out the number at its end.
  EXPECT_EQ(why.rfind("structSize must be the size of the options the caller was built with", 0), 0u)
      << why;
  EXPECT_THROW(findCross(points, 1, o), std::invalid_argument);
  EXPECT_THROW(crossFitness(points, Cross{1, 2, 0, 0}, o), std::invalid_argument);
  EXPECT_THROW(classify(points, Cross{1, 2, 0, 0}, o), std::invalid_argument);
  const SeededPoints set{points.data(), points.size(), 1};
  // The type matters: a failure inside one set's search would come out as a PointSetError, so this
  // also shows that the options are checked before any set is searched.
  EXPECT_THROW(findCrossEach(&set, 1, o), std::invalid_argument);
}

TEST(CheckOptions, ADistanceWhoseTotalOverflowsIsRefused) {
  // 400 outliers at 1e306 each cost more than the largest double: every
  // cross would score -inf.
  const std::vector<Point> points(400, Point{1, 2});
  SearchOptions o;
  o.inlierDistance = 1e306;
  EXPECT_TRUE(checkOptions(o));  // it depends on the points
  // The check comes before the method is run, so both methods must refuse with the same text.
  for (const SearchMethod m : {SearchMethod::swarm, SearchMethod::certified}) {
    o.method = m;
    try {
      findCross(points, 1, o);
      ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "inlier distance must be below the largest double over the points (400), not "
                "1e+306");
    }
  }
  EXPECT_THROW(crossFitness(points, Cross{1, 2, 0, 0}, o), std::invalid_argument);
  // 400 times 1e300 is 4e302, well within a double, so the same points can be scored.
  o.inlierDistance = 1e300;
  EXPECT_TRUE(std::isfinite(crossFitness(points, Cross{1, 2, 0, 0}, o)));
}

TEST(CheckOptions, AScoreReadsOnlyItsTwoSettings) {
  const std::vector<Point> points = {{1, 2}};
  SearchOptions o;
  // A search would refuse 0 particles, but a score has no swarm.
  o.particles = 0;
  EXPECT_NO_THROW(crossFitness(points, Cross{1, 2, 0, 0}, o));
  // The radius is one of the two settings a score does read, so now the same call must throw.
  o.radius = -1;
  EXPECT_THROW(crossFitness(points, Cross{1, 2, 0, 0}, o), std::invalid_argument);
}

TEST(CheckOptions, ACallerOfAnEarlierHeaderGetsTheDefaultsOfTheRest) {
  // Options as a caller built before the method fields were added passes
  // them: what follows its size is garbage here, and must not be read.
  SearchOptions o;
  // The smallest size accepted: it ends just where method begins.
  o.structSize = static_cast<std::uint32_t>(offsetof(SearchOptions, method));
  // Both values would be refused if they were read, so the check below passes only when the copy
  // stops at the size.
  o.method = static_cast<SearchMethod>(77);
  o.gap = -1;
  EXPECT_TRUE(checkOptions(o));
  const internal::Settings s = internal::settingsOf(internal::completeOptions(o));
  // The fields past the size hold the library's defaults, not the 77 and -1 set above.
  EXPECT_EQ(s.method, SearchMethod::swarm);
  EXPECT_EQ(s.gap, 1e-6);
}

TEST(CheckOptions, TheCoresDefaultsAreTheLibrarys) {
  // Tests of the core take Settings' own defaults for the library's.
  const internal::Settings mine;
  // Default options go through the same conversion as a caller's, so a default changed on one side
  // only fails here.
  const internal::Settings theirs = internal::settingsOf(SearchOptions());
  EXPECT_EQ(mine.threads, theirs.threads);
  EXPECT_EQ(mine.box.xMin, theirs.box.xMin);
  EXPECT_EQ(mine.box.yMin, theirs.box.yMin);
  EXPECT_EQ(mine.box.xMax, theirs.box.xMax);
  EXPECT_EQ(mine.box.yMax, theirs.box.yMax);
  EXPECT_EQ(mine.boxFromPoints, theirs.boxFromPoints);
  EXPECT_EQ(mine.radius, theirs.radius);
  EXPECT_EQ(mine.inlierDistance, theirs.inlierDistance);
  EXPECT_EQ(mine.particles, theirs.particles);
  EXPECT_EQ(mine.iterations, theirs.iterations);
  EXPECT_EQ(mine.restarts, theirs.restarts);
  EXPECT_EQ(mine.minInlierShare, theirs.minInlierShare);
  EXPECT_EQ(mine.method, theirs.method);
  EXPECT_EQ(mine.gap, theirs.gap);
  EXPECT_EQ(mine.timeLimit, theirs.timeLimit);
  // The named constants of the core must agree as well, not just the two structs.
  EXPECT_EQ(mine.radius, internal::crossRadius);
  EXPECT_EQ(mine.inlierDistance, internal::inlierDistance);
}

TEST(Methods, NamesRoundTripInTheOrderOfTheEnum) {
  const std::vector<std::string> names = methodNames();
  ASSERT_EQ(names, (std::vector<std::string>{"swarm", "robust", "certified"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SearchMethod m = SearchMethod::swarm;
    ASSERT_TRUE(methodNamed(names[i], &m));
    // The position in the list is the enum's value, so a method added out of order fails here.
    EXPECT_EQ(static_cast<std::size_t>(m), i);
    EXPECT_EQ(internal::methodOf(m)->name, names[i]);
  }
  SearchMethod kept = SearchMethod::robust;
  // Near misses: names must match exactly, with no allowance for capitals or a trailing blank.
  for (const char* other : {"", "Swarm", "certified ", "pso"}) {
    EXPECT_FALSE(methodNamed(other, &kept)) << other;
  }
  // None of the failed lookups may have written to the variable.
  EXPECT_EQ(kept, SearchMethod::robust);
  // The argument is put on both sides of each name; the message for a bad method uses the list
  // without it.
  EXPECT_EQ(internal::methodNameList("\""), "\"swarm\", \"robust\" or \"certified\"");
}

}  // namespace
}  // namespace morvanta_pso
