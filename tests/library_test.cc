// The library's reading of a file as the program's, and the input and the
// failures a caller must be able to tell apart.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>

#include "cli/program.h"
#include "morvanta_pso/morvanta_pso.h"
#include "read/plain_reader.h"
#include "read/skipped_line_reports.h"
#include "library_files.h"
#include "run_binary.h"
#include "search/swarm.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

namespace mp = morvanta_pso;

const std::string dataDir = MORVANTA_TEST_DATA;
const std::string examplesDir = MORVANTA_EXAMPLES;

// Against the plain reader, the reference of the program's reading.
TEST(Library, ReadsAFileAsTheProgramDoes) {
  const std::string path = junkFile();
  const mp::PointFile file = mp::readPoints(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream reports;
  SkippedLineReports sink(reports);
  const PointSet points = readPlainPoints(in, sink);
  // The loop below indexes both lists with one counter, so unequal sizes have to end the test
  // here.
  ASSERT_EQ(file.points.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_TRUE(sameBits(file.points[i].x, points[i].x) && sameBits(file.points[i].y, points[i].y)) << i;
  }
  // The library hands back bare lines while the reader's sink writes whole reports, so the prefix
  // and newline are put back before the two are compared.
  std::string skipped;
  for (const std::string& line : file.skippedLines) skipped += "Skipped line " + line + "\n";
  EXPECT_EQ(skipped, reports.str());
  EXPECT_EQ(file.skippedLines.size(), 6u);
  EXPECT_TRUE(mp::readPoints(emptyFile()).points.empty());
}

TEST(Library, DataFileFailuresCarryTheProgramsMessageAndErrno) {
  struct Case {
    std::string path;
    std::string message;
    int errorNumber;
  };
  // Only the directory's message ends with a reason. The other two name the path alone, so the
  // empty path leaves a message that ends in a blank.
  const Case cases[] = {
      {"/no/such/file.dat", "Can't read datafile /no/such/file.dat", ENOENT},
      {"", "Can't read datafile ", ENOENT},
      {dataDir, "Can't read datafile " + dataDir + ": Is a directory", EISDIR},
  };
  for (const Case& c : cases) {
    try {
      mp::readPoints(c.path);
      // Reached only when nothing was thrown. An exception of another type leaves the loop, and
      // the cases after it do not run.
      ADD_FAILURE() << c.path << " was read";
    } catch (const mp::DataFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.errorNumber(), c.errorNumber) << c.path;
    }
  }
}

TEST(Library, EmptyPointsScoreNegativeZero) {
  const std::vector<mp::Point> none;
  const mp::Cross c = mp::findCross(none, 5);
  // The bits are compared because == takes 0.0 and -0.0 for equal.
  EXPECT_TRUE(sameBits(c.fitness, -0.0));
  EXPECT_TRUE(sameBits(mp::crossFitness(none, mp::Cross{1, 2, 0.5, 0}), -0.0));
}

TEST(Library, RejectsWhatItCannotScore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const mp::Point bad : {mp::Point{nan, 1}, mp::Point{1, inf}, mp::Point{-inf, 1}}) {
    // The bad point comes second, so a check of the first point alone would not find it.
    const std::vector<mp::Point> points{{1, 2}, bad};
    EXPECT_THROW(mp::findCross(points, 1), std::invalid_argument);
    EXPECT_THROW(mp::crossFitness(points, mp::Cross{1, 2, 0.5, 0}), std::invalid_argument);
  }
  const std::vector<mp::Point> points{{1, 2}};
  for (const mp::Cross bad : {mp::Cross{nan, 2, 0.5, 0}, mp::Cross{1, inf, 0.5, 0}, mp::Cross{1, 2, nan, 0}}) {
    EXPECT_THROW(mp::crossFitness(points, bad), std::invalid_argument);
  }
  mp::SearchOptions options;
  options.threads = -1;
  EXPECT_THROW(mp::findCross(points, 1, options), std::invalid_argument);
  // Any thread count is taken as what pays, without a cost for the count.
  for (const int threads : {1, 2000, 200000000, INT_MAX}) {
    // The options are those of the refused call above; only the thread count is replaced, and -1
    // must not remain.
    options.threads = threads;
    EXPECT_TRUE(sameBits(mp::findCross(points, 1, options).fitness, mp::findCross(points, 1).fitness))
        << threads;
  }
  // A count beyond what the search takes is refused before a point is read.
  for (const std::size_t count : {mp::maxPoints + 1, std::size_t{1} << 62, SIZE_MAX}) {
    // The pointer leads to a single point, so reading as many as the count says would run past it.
    // With two 8-byte coordinates a point, 1 << 62 points make 2^66 bytes, which wraps to 0 in a
    // 64-bit size.
    EXPECT_THROW(mp::findCross(points.data(), count, 1), std::invalid_argument) << count;
    EXPECT_THROW(mp::crossFitness(points.data(), count, mp::Cross{1, 2, 0.5, 0}),
                 std::invalid_argument)
        << count;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
