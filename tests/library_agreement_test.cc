// The library against the program: the same bytes for any file and second,
// the same cross to the bit as the plain search. Many whole runs each.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/program.h"
#include "read/skipped_line_reports.h"
#include "library_files.h"
#include "morvanta_pso/morvanta_pso.h"
#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

namespace mp = morvanta_pso;

const std::string dataDir = MORVANTA_TEST_DATA;

// What the program must write for `path` started at `second`, made of the
// library's reading, search, progress and the program's formatting.
RunResult libraryRun(const std::string& path, long long second) {
  const mp::PointFile file = mp::readPoints(path);
  std::ostringstream err, out;
  for (const std::string& line : file.skippedLines) err << "Skipped line " << line << "\n";
  mp::SearchOptions options;
  options.progress = &err;
  const mp::Cross c = mp::findCross(file.points, second, options);
  cli::writeSummary(err, c);
  cli::writeArms(out, c);
  return RunResult{0, out.str(), err.str()};
}

TEST(Library, WritesWhatTheProgramWritesAtThatSecond) {
  for (const std::string& path : dataFiles()) {
    for (long long t : seconds) {
      const RunResult program = runBinary({path}, t);
      const RunResult library = libraryRun(path, t);
      ASSERT_EQ(program.status, 0) << path << " at " << t;
      EXPECT_EQ(firstDifference(library.err, program.err), "") << path << " at " << t;
      EXPECT_EQ(library.out, program.out) << path << " at " << t;
    }
  }
}

// The plain search of the program, one cross at a time, seeded as the
// program seeds from its clock.
mp::Cross plainSearch(PointSpan points, long long second) {
  std::ostringstream progress;
  return plainSearchAt(points, second, progress);
}

TEST(Library, FindsThePlainSearchsCrossToTheBitAndScoresItAlike) {
  for (const std::string& path : dataFiles()) {
    const mp::PointFile file = mp::readPoints(path);
    PointSet points;
    for (const mp::Point& p : file.points) points.push_back({p.x, p.y});
    for (long long t : seconds) {
      const std::string what = path + " at " + std::to_string(t);
      const mp::Cross found = mp::findCross(file.points, t);
      expectSameCross(found, plainSearch(points, t), what);
      EXPECT_TRUE(sameBits(mp::crossFitness(file.points, found), found.fitness)) << what;
    }
  }
}

// The binary seeds from the clock, sign-extended to 64 bits, then reads,
// searches and reports; the same steps through the library must give the
// same bytes for any second, the negative ones included.
TEST(Cli, BinaryAgreesWithTheLibraryForAnySecond) {
  const std::string path = dataDir + "/cross.dat";
  SkippedLineReports reports(std::cerr);
  const PointSet points = cli::fastParts().read(path, reports);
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
