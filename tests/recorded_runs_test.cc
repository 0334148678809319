// The same bytes on every machine: runs of the program at fixed seconds,
// recorded once on x86-64, written again by the binary and by the library's
// steps on each scoring pass this build and CPU have; and the sines and
// cosines those bytes rest on, which come from the C library.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/finding.h"
#include "cli/program.h"
#include "read/skipped_line_reports.h"
#include "read/data_file.h"
#include "score/passes.h"
#include "run_binary.h"
#include "search/swarm.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

const std::string dataDir = MORVANTA_TEST_DATA;

struct RecordedRun {
  long long second;
  std::string out;
  std::string err;
};

// tests/data/cross_seconds.runs: after its comment lines, for each run a line
// "second S", a line "stdout N" and N bytes, a line "stderr N" and N bytes.
std::vector<RecordedRun> recordedRuns() {
  std::ifstream in(dataDir + "/cross_seconds.runs", std::ios::binary);
  std::vector<RecordedRun> runs;
  std::string line;
  const auto bytes = [&in](const char* name) {
    std::string word;
    std::size_t n = 0;
    in >> word >> n;
    in.get();
    std::string s(n, '\0');
    in.read(&s[0], static_cast<std::streamsize>(n));
    if (word != name || !in) throw std::runtime_error(std::string("bad record of ") + name);
    return s;
  };
  while (in.peek() == '#') std::getline(in, line);
  for (std::string word; in >> word;) {
    RecordedRun r;
    in >> r.second;
    if (word != "second" || !in) throw std::runtime_error("bad record of a second");
    r.out = bytes("stdout");
    r.err = bytes("stderr");
    runs.push_back(r);
  }
  return runs;
}

// The program's steps through the library, on the pass chosen now: seed from
// the second, search, summary, arms.
RunResult libraryRun(const PointSet& points, long long second) {
  std::ostringstream out, err;
  Settings options;
  options.progress = &err;
  const Cross cross = findBestCross(points, second, options);
  cli::writeSummary(err, cross);
  cli::writeArms(out, cross);
  return RunResult{0, out.str(), err.str()};
}

TEST(RecordedRuns, TheProgramWritesTheRecordedBytesAtEachSecond) {
  const std::vector<RecordedRun> runs = recordedRuns();
  ASSERT_FALSE(runs.empty());
  for (const RecordedRun& run : runs) {
    const RunResult r = runBinary({dataDir + "/cross.dat"}, run.second);
    EXPECT_EQ(r.status, 0) << run.second;
    EXPECT_EQ(r.out, run.out) << run.second;
    EXPECT_EQ(r.err, run.err) << run.second << ": " << firstDifference(r.err, run.err);
  }
}

TEST(RecordedRuns, EveryPassWritesTheRecordedBytesAtEachSecond) {
  SkippedLineReports reports(std::cerr);
  const PointSet points = cli::fastParts().read(dataDir + "/cross.dat", reports);
  const std::vector<RecordedRun> runs = recordedRuns();
  for (const Pass& pass : passes()) {
    if (!pass.available()) continue;
    setActivePass(&pass);
    for (const RecordedRun& run : runs) {
      const RunResult r = libraryRun(points, run.second);
      EXPECT_EQ(r.out, run.out) << pass.name << " at " << run.second;
      EXPECT_EQ(r.err, run.err) << pass.name << " at " << run.second << ": "
                                << firstDifference(r.err, run.err);
    }
  }
  setActivePass(nullptr);
}

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Angles of the search's range whose sine or cosine glibc 2.36 rounds one
// way on machines with fused multiply-add and the other way on x86-64 CPUs
// without it (it picks its code by the CPU), with both results: the first
// 24 such angles of 20 million drawn, where 0.065 % of the results differ.
struct TwoRoundings {
  double angle;
  std::uint64_t sinFma, cosFma;
  std::uint64_t sinNoFma, cosNoFma;
};

const TwoRoundings twoRoundings[] = {
    {0x1.27667694ab46bp+0,
     0x3fed4261421b7079, 0x3fd9ea2d0cf2a254, 0x3fed4261421b7079, 0x3fd9ea2d0cf2a255},
    {0x1.f2e83df953875p-2,
     0x3fddf66e4328ddab, 0x3fec46c8963a26cd, 0x3fddf66e4328ddaa, 0x3fec46c8963a26cd},
    {0x1.35e12bd388852p-1,
     0x3fe234df566c5d3c, 0x3fea50d94de0e018, 0x3fe234df566c5d3b, 0x3fea50d94de0e018},
    {0x1.f677d4db641bap-3,
     0x3fcf1713895470ba, 0x3fef0aad6f818cca, 0x3fcf1713895470bb, 0x3fef0aad6f818cca},
    {0x1.b9f2691aaf132p-1,
     0x3fe85132c2a4e1cd, 0x3fe4cd037e627853, 0x3fe85132c2a4e1cd, 0x3fe4cd037e627852},
    {0x1.7825bf88b798dp+0,
     0x3fefd5dce1bb1788, 0x3fb9ee8dded502d4, 0x3fefd5dce1bb1788, 0x3fb9ee8dded502d3},
    {0x1.65017a57d84e7p+0,
     0x3fef8119f3974dea, 0x3fc67143a6bdc7d0, 0x3fef8119f3974dea, 0x3fc67143a6bdc7d1},
    {0x1.5ed7bc82a19f9p+0,
     0x3fef5c306d1b362c, 0x3fc9782cd56321e9, 0x3fef5c306d1b362c, 0x3fc9782cd56321ea},
    {0x1.6cb85e3ec051p+0,
     0x3fefa8b73d168639, 0x3fc2a2a76906b805, 0x3fefa8b73d168639, 0x3fc2a2a76906b806},
    {-0x1.63ce7559a4662p-3,
     0xbfc6204eeed484dc, 0x3fef84adf70c4bba, 0xbfc6204eeed484db, 0x3fef84adf70c4bba},
    {0x1.cbb9ed7666aep-1,
     0x3fe906522b831964, 0x3fe3f1acc2275a76, 0x3fe906522b831964, 0x3fe3f1acc2275a75},
    {0x1.40d3c6523ee54p+0,
     0x3fee666378b1c5b4, 0x3fd3fbf8d2e9099a, 0x3fee666378b1c5b4, 0x3fd3fbf8d2e9099b},
    {0x1.dd6fb33a1648p-1,
     0x3fe9b30f045cac55, 0x3fe31112192a6c20, 0x3fe9b30f045cac54, 0x3fe31112192a6c20},
    {0x1.61a94017a312ep+0,
     0x3fef6da5eb46e546, 0x3fc8163e7612cf59, 0x3fef6da5eb46e546, 0x3fc8163e7612cf58},
    {0x1.13d8c56018b2ap+0,
     0x3fec2f6ce98f203a, 0x3fde4df6ad57199d, 0x3fec2f6ce98f2039, 0x3fde4df6ad57199d},
    {0x1.157e8da76ae6cp+0,
     0x3fec483d9303a321, 0x3fddf0ed9fb403f4, 0x3fec483d9303a321, 0x3fddf0ed9fb403f3},
    {0x1.679ba36ba3d91p+0,
     0x3fef8f48ca592286, 0x3fc5290d6ec4d134, 0x3fef8f48ca592286, 0x3fc5290d6ec4d133},
    {-0x1.65ed138275e8p-3,
     0xbfc641b5583dc8e2, 0x3fef8335ab479533, 0xbfc641b5583dc8e1, 0x3fef8335ab479533},
    {0x1.2b8bab370218dp+0,
     0x3fed771bb574e95a, 0x3fd8f6bcda800f5b, 0x3fed771bb574e95b, 0x3fd8f6bcda800f5b},
    {0x1.db7af18649b54p-1,
     0x3fe9a05cda647bd8, 0x3fe32a2b8c528d5a, 0x3fe9a05cda647bd8, 0x3fe32a2b8c528d5b},
    {-0x1.1a427e7e20a98p-3,
     0xbfc195df4208f331, 0x3fefb251de09ce26, 0xbfc195df4208f332, 0x3fefb251de09ce26},
    {0x1.9cb2c627ddcbbp-2,
     0x3fd919dc673837ae, 0x3fed6fa50e2e9a3e, 0x3fd919dc673837ad, 0x3fed6fa50e2e9a3e},
    {0x1.c69a3e357d3ecp-1,
     0x3fe8d2e81ef2de41, 0x3fe43187497d611e, 0x3fe8d2e81ef2de42, 0x3fe43187497d611e},
    {0x1.08b69573fe37bp+0,
     0x3feb7ff51fc3e1f6, 0x3fe05d0450503a29, 0x3feb7ff51fc3e1f5, 0x3fe05d0450503a29},
};

// The sines and cosines the recorded bytes rest on: arm64, s390x and x86-64
// with FMA round as with FMA, x86-64 without FMA the other way, and each
// machine one way throughout. MORVANTA_EXPECT_ROUNDING ("fma" or "no_fma")
// says which way this machine must round, for a run that simulates a CPU.
TEST(SineAndCosine, AreOneOfTheTwoKnownRoundings) {
  int fma = 0, noFma = 0;
  for (const TwoRoundings& t : twoRoundings) {
    // Read at run time: the compiler would round the sine of a constant
    // correctly itself, and it does so one way or the other.
    const volatile double angle = t.angle;
    const std::uint64_t s = bitsOf(std::sin(angle)), c = bitsOf(std::cos(angle));
    if (s == t.sinFma && c == t.cosFma) {
      ++fma;
    } else if (s == t.sinNoFma && c == t.cosNoFma) {
      ++noFma;
    } else {
      ADD_FAILURE() << "angle " << t.angle << ": sin and cos are neither known rounding";
    }
  }
  const int all = static_cast<int>(std::size(twoRoundings));
  const char* expected = std::getenv("MORVANTA_EXPECT_ROUNDING");
  if (expected != nullptr) {
    EXPECT_EQ(std::string(expected) == "no_fma" ? noFma : fma, all) << expected;
  }
#if defined(__x86_64__)
  EXPECT_TRUE(fma == all || noFma == all) << fma << " angles round as with FMA, " << noFma
                                          << " as without";
#else
  EXPECT_EQ(fma, all) << "this machine rounds as an x86-64 CPU without FMA";
#endif
}

}  // namespace

}  // namespace morvanta_pso::internal
