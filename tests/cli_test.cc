// Whole-program runs: failures, a normal run under a fixed clock, and the
// agreement of the binary with the library it is built from.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/program.h"
#include "read/data_file.h"
#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

const std::string dataDir = MORVANTA_TEST_DATA;

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

TEST(Cli, FailuresPrintOneMessageAndExit255) {
  const FailureCase cases[] = {
      {"no argument", {}, "morvanta_pso <datafile.dat>\n"},
      {"two arguments", {"a.dat", "b.dat"}, "morvanta_pso <datafile.dat>\n"},
      {"missing file", {"/no/such/file.dat"}, "Can't read datafile /no/such/file.dat\n"},
      {"empty argument", {""}, "Can't read datafile \n"},
      {"directory", {dataDir}, "Can't read datafile " + dataDir + ": Is a directory\n"},
  };
  for (const FailureCase& c : cases) {
    const RunResult r = runBinary(c.args);
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Cli, NormalRunMatchesItsRecordedOutput) {
  const RunResult r = runBinary({dataDir + "/cross.dat"}, fixedClock);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readFile(dataDir + "/cross.out"));
  EXPECT_EQ(r.err, readFile(dataDir + "/cross.err"));
}

// No points is no error: the search runs over nothing and every cross
// scores -0.
TEST(Cli, EmptyFileRunsAndScoresNegativeZero) {
  const std::string path = scratchPath("empty.dat");
  writeFile(path, "");
  const RunResult r = runBinary({path});
  const RunResult expected = expectedRun({}, "", fixedClock);
  EXPECT_EQ(r.status, expected.status);
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, expected.err);
  EXPECT_TRUE(endsWith(r.err, "\t-0\n")) << lastLine(r.err);
  std::remove(path.c_str());
}

// The binary seeds from the clock, sign-extended to 64 bits, then reads,
// searches and reports; the same steps through the library must give the
// same bytes for any second, the negative ones included.
TEST(Cli, BinaryAgreesWithTheLibraryForAnySecond) {
  const std::string path = dataDir + "/cross.dat";
  const PointSet points = cli::fastParts().read(path);
  for (long long t : {0LL, 1LL, -1LL, 1767225600LL, 4102444800LL, -86400LL * 365 * 100}) {
    const RunResult r = runBinary({path}, t);
    ASSERT_EQ(r.status, 0) << t;
    const RunResult expected = expectedRun(points, "", t);
    EXPECT_EQ(r.err, expected.err) << t;
    EXPECT_EQ(r.out, expected.out) << t;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
