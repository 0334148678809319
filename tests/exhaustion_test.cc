// Running out of memory at any point of a run (reading, preparing the
// search, searching) ends through the one handler: "std::bad_alloc" on
// stderr, status 255 and nothing on stdout. A run that does not run out
// gives the normal bytes.
#include <sched.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

#if MORVANTA_SANITIZED
#define SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "the sanitizer runtime reserves the address space and owns operator new"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

const std::string outOfMemory = "std::bad_alloc\n";

// The bytes of the "Skipped line" reports that lead a run's stderr, before
// its progress.
std::size_t reportBytes(const std::string& err) {
  const std::string prefix = "Skipped line ";
  std::size_t end = 0;
  while (err.compare(end, prefix.size(), prefix) == 0) {
    const std::size_t newline = err.find('\n', end);
    if (newline == std::string::npos) break;
    end = newline + 1;
  }
  return end;
}

// Either the run completed exactly like `normal`, or it ran out of memory
// cleanly: what it wrote to stderr before the message is what a normal run
// writes there first (no point was reported as a bad line on the way), and
// unless the progress had begun (its dots fill a line one by one), it is
// whole reports, so that the message stands on a line of its own.
::testing::AssertionResult completedOrOutOfMemory(const RunResult& r, const RunResult& normal) {
  if (r.status == normal.status && r.out == normal.out && r.err == normal.err) {
    return ::testing::AssertionSuccess();
  }
  if (r.status != 255 || !r.out.empty() || !endsWith(r.err, outOfMemory)) {
    return ::testing::AssertionFailure() << "status " << r.status << ", " << r.out.size()
                                         << " bytes on stdout, stderr ends " << lastLine(r.err);
  }
  const std::string before = r.err.substr(0, r.err.size() - outOfMemory.size());
  if (normal.err.compare(0, before.size(), before) != 0) {
    return ::testing::AssertionFailure() << "stderr before the message is not a normal run's: "
                                         << before.substr(0, 200);
  }
  if (before.size() <= reportBytes(normal.err) && !before.empty() && before.back() != '\n') {
    return ::testing::AssertionFailure() << "a report cut short before the message: "
                                         << visible(lastLine(r.err));
  }
  return ::testing::AssertionSuccess();
}

bool ranOutOfMemory(const RunResult& r) {
  return r.status == 255 && r.out.empty() && endsWith(r.err, outOfMemory);
}

// A small cross, a bad line and a line long enough to need the heap.
std::string smallFixture() {
  std::ostringstream s;
  for (int i = 0; i < 15; ++i) s << 90 + i << " " << 120 << "\n";
  s << "not a point\n";
  for (int i = 0; i < 15; ++i) s << 97 << " " << 113 + i << "\n";
  s << "   97.00000000000000000000001    120.0000000000000000001   and some words after\n";
  return s.str();
}

std::string manyPoints(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(i % 300) + " " + std::to_string(i % 299) + "\n";
  return s;
}

RunResult runFailingAt(const std::string& path, long long n, bool once) {
  RunOptions o;
  o.preload = {MORVANTA_FAIL_ALLOC_LIB};
  o.env = {"MORVANTA_FAIL_ALLOC_AT=" + std::to_string(n)};
  if (once) o.env.push_back("MORVANTA_FAIL_ALLOC_ONCE=1");
  return runBinary({path}, o);
}

// Every allocation of a run in turn fails: at first each single one (most of
// them are in reading), then sparser through the search until the run gets
// past its last allocation. Both a lasting shortage and a passing one.
TEST(Exhaustion, AFailedAllocationAnywhereEndsThroughTheHandler) {
  SKIP_UNDER_SANITIZERS();
  const std::string path = scratchPath("exhaustion_small.dat");
  writeFile(path, smallFixture());
  const RunResult normal = runBinary({path});
  ASSERT_EQ(normal.status, 0);

  for (bool once : {false, true}) {
    int failures = 0;
    for (long long n = 1;; n = n < 200 ? n + 1 : n + n / 4) {
      const RunResult r = runFailingAt(path, n, once);
      ASSERT_TRUE(completedOrOutOfMemory(r, normal)) << "allocation " << n << (once ? " once" : "");
      if (r.status == 0) break;
      ++failures;
    }
    EXPECT_GT(failures, 0) << "no allocation failed: the failures were not injected";
  }
  std::remove(path.c_str());
}

// A cross through (150, 150) along the axes, every third point elsewhere.
std::string crossPoints(int n) {
  std::ostringstream s;
  for (int i = 0; i < n; ++i) {
    const double t = (i % 200) / 5.0 - 20;
    if (i % 3 == 0) {
      s << 150 + t << " " << 150 + 0.01 * (i % 7) << "\n";
    } else if (i % 3 == 1) {
      s << 150 + 0.01 * (i % 5) << " " << 150 + t << "\n";
    } else {
      s << i * 37 % 300 << " " << i * 91 % 299 << "\n";
    }
  }
  return s.str();
}

// The certified search shares its rounds among threads from a few thousand
// points: an allocation that fails on any of them, or on the thread that
// makes the rounds, ends the run through the handler too, with no thread
// left behind.
TEST(Exhaustion, AFailedAllocationInACertifiedSearchOnThreadsEndsThroughTheHandler) {
  SKIP_UNDER_SANITIZERS();
  const std::string path = scratchPath("exhaustion_certified.dat");
  writeFile(path, crossPoints(3000));
  const std::vector<std::string> args = {"--method", "certified", "--quiet", path};
  const RunResult normal = runBinary(args);
  ASSERT_EQ(normal.status, 0);
  for (bool once : {false, true}) {
    int failures = 0;
    for (long long n = 1;; n += n / 3 + 1) {
      RunOptions o;
      o.preload = {MORVANTA_FAIL_ALLOC_LIB};
      o.env = {"MORVANTA_FAIL_ALLOC_AT=" + std::to_string(n)};
      if (once) o.env.push_back("MORVANTA_FAIL_ALLOC_ONCE=1");
      const RunResult r = runBinary(args, o);
      ASSERT_TRUE(completedOrOutOfMemory(r, normal)) << "allocation " << n << (once ? " once" : "");
      if (r.status == 0) break;
      ++failures;
    }
    EXPECT_GT(failures, 0) << "no allocation failed: the failures were not injected";
  }
  std::remove(path.c_str());
}

// The smallest address-space limit (to within `step`) under which the
// program completes a run on `path`.
long long smallestLimitThatRuns(const std::string& path, long long step) {
  long long low = 0;                       // known too small
  long long high = 1024LL * 1024 * 1024;   // known enough
  while (high - low > step) {
    const long long mid = (low + high) / 2;
    RunOptions o;
    o.addressSpaceLimit = mid;
    (runBinary({path}, o).status == 0 ? high : low) = mid;
  }
  return high;
}

// From the least memory the program can start and run in, a larger file is
// given more and more room until it completes: every run on the way fails
// cleanly, wherever its memory ran out.
TEST(Exhaustion, GrowingAddressSpaceLimitsFailCleanlyUntilTheRunFits) {
  SKIP_UNDER_SANITIZERS();
  const std::string small = scratchPath("exhaustion_start.dat");
  writeFile(small, smallFixture());
  const long long step = 32 * 1024;
  const long long start = smallestLimitThatRuns(small, step);

  // Large enough that its points outgrow the reader's own buffers.
  const std::string path = scratchPath("exhaustion_100k.dat");
  writeFile(path, manyPoints(100000));
  const RunResult normal = runBinary({path});
  ASSERT_EQ(normal.status, 0);
  int failures = 0;
  for (long long limit = start;; limit += 2 * step) {
    RunOptions o;
    o.addressSpaceLimit = limit;
    const RunResult r = runBinary({path}, o);
    ASSERT_TRUE(completedOrOutOfMemory(r, normal)) << "limit " << limit;
    if (r.status == 0) break;
    ++failures;
    ASSERT_LT(limit, start + 256LL * 1024 * 1024) << "never completes";
  }
  EXPECT_GT(failures, 0) << "the larger file never ran short";
  std::remove(small.c_str());
  std::remove(path.c_str());
}

// Below the least memory a run needs lies a band where the program starts but
// the runtime could not even set aside its reserve for exceptions; then comes
// a limit under which the loader gives up (status 127) before the program is
// there. Every limit down to that one ends cleanly.
TEST(Exhaustion, LimitsTooSmallToRunInFailCleanlyDownToTheLoader) {
  SKIP_UNDER_SANITIZERS();
  const std::string path = scratchPath("exhaustion_least.dat");
  writeFile(path, smallFixture());
  const RunResult normal = runBinary({path});
  const long long step = 8 * 1024;
  const long long start = smallestLimitThatRuns(path, step);
  for (long long limit = start - step;; limit -= step) {
    ASSERT_GT(limit, start - 64LL * 1024 * 1024) << "the loader never gave up";
    RunOptions o;
    o.addressSpaceLimit = limit;
    const RunResult r = runBinary({path}, o);
    if (r.status == 127) break;
    ASSERT_TRUE(completedOrOutOfMemory(r, normal)) << "limit " << limit;
  }
  std::remove(path.c_str());
}

// A bad line far longer than all else a run holds needs about its own
// length of memory: the run completes, with the normal bytes, in the least
// room a small file needs plus twice the line. (A buffer that grows by
// copying holds the line twice, and more, while it grows.)
TEST(Exhaustion, ALongBadLineNeedsAboutItsOwnLength) {
  SKIP_UNDER_SANITIZERS();
  const std::string small = scratchPath("exhaustion_base.dat");
  writeFile(small, smallFixture());
  const long long start = smallestLimitThatRuns(small, 32 * 1024);

  const std::string line(64 * 1024 * 1024, 'a');
  PointSet points;
  std::string text = line + "\n";
  for (int i = 0; i < 15; ++i) {
    points.push_back({90.0 + i, 120.0});
    points.push_back({97.0, 113.0 + i});
    text += std::to_string(90 + i) + " 120\n97 " + std::to_string(113 + i) + "\n";
  }
  const std::string path = scratchPath("exhaustion_long_line.dat");
  writeFile(path, text);
  RunOptions o;
  o.addressSpaceLimit = start + 2 * static_cast<long long>(line.size());
  const RunResult r = runBinary({path}, o);
  const RunResult expected = expectedRun(points, "Skipped line " + line + "\n", fixedClock);
  EXPECT_EQ(r.status, 0) << "limit " << o.addressSpaceLimit << ", stderr ends "
                         << visible(lastLine(r.err).substr(0, 80));
  EXPECT_EQ(r.out, expected.out);
  EXPECT_TRUE(r.err == expected.err) << firstDifference(r.err, expected.err);
  std::remove(small.c_str());
  std::remove(path.c_str());
}

// The lowest CPU the test may run on, or -1 where it has one CPU only.
int lowestOfSeveralCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return -1;
  for (int cpu = 0;; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
}

// A run that fits an address-space limit on one CPU fits it on all of the
// test's, with the same bytes: the threads take no room the one thread
// would need. Enough points for several threads of the search; the run on
// one CPU finds the least limit, to within a step.
TEST(Exhaustion, ARunThatFitsOnOneCpuFitsOnAllOfThem) {
  SKIP_UNDER_SANITIZERS();
  const int cpu = lowestOfSeveralCpus();
  if (cpu < 0) GTEST_SKIP() << "one CPU";
  const std::string path = scratchPath("exhaustion_threads.dat");
  writeFile(path, manyPoints(100000));
  const RunResult normal = runBinary({path});
  ASSERT_EQ(normal.status, 0);
  auto runOnOne = [&](long long limit) {
    RunOptions o;
    o.addressSpaceLimit = limit;
    o.childSetup = [cpu] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) refuseSetup("sched_setaffinity");
    };
    return runBinary({path}, o);
  };
  long long low = 0;
  long long high = 256LL * 1024 * 1024;
  ASSERT_EQ(runOnOne(high).status, 0);
  while (high - low > 256 * 1024) {
    const long long mid = (low + high) / 2;
    (runOnOne(mid).status == 0 ? high : low) = mid;
  }
  RunOptions all;
  all.addressSpaceLimit = high;
  const RunResult r = runBinary({path}, all);
  EXPECT_EQ(r.status, 0) << "limit " << high << ", stderr ends " << lastLine(r.err);
  EXPECT_EQ(r.out, normal.out);
  EXPECT_TRUE(r.err == normal.err) << firstDifference(r.err, normal.err);
  std::remove(path.c_str());
}

// Two million points need 32 MB however they are read; with 24 MB the run
// cannot hold them, and ends before the search starts.
TEST(Exhaustion, APointSetBeyondTheLimitFailsWhileReading) {
  SKIP_UNDER_SANITIZERS();
  const long long limit = 24LL * 1024 * 1024;
  RunOptions o;
  o.addressSpaceLimit = limit;
  const std::string small = scratchPath("exhaustion_fits.dat");
  writeFile(small, smallFixture());
  ASSERT_EQ(runBinary({small}, o).status, 0) << "the limit must leave room to start";

  const std::string path = scratchPath("exhaustion_2m.dat");
  writeFile(path, manyPoints(2000000));
  const RunResult r = runBinary({path}, o);
  EXPECT_TRUE(ranOutOfMemory(r)) << "status " << r.status << ", stderr ends " << lastLine(r.err);
  EXPECT_EQ(r.err, outOfMemory) << "no progress: the search never started";
  std::remove(small.c_str());
  std::remove(path.c_str());
}

}  // namespace

}  // namespace morvanta_pso::internal
