// The library against the program: the same cross to the bit for any file
// and second, the same reading of a file, searches side by side that do not
// meet, and the failures a caller must be able to tell apart.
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
#include "run_binary.h"
#include "search/swarm.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

namespace mp = morvanta_pso;

const std::string dataDir = MORVANTA_TEST_DATA;
const std::string examplesDir = MORVANTA_EXAMPLES;

// A file of points with the lines the reader skips: junk, a line that
// itself reads "Skipped line", a CRLF line end, and a line longer than the
// program's report batches, which it reports straight from the read buffer.
std::string junkFile() {
  const std::string path = scratchPath("junk.dat");
  std::string text = readFile(dataDir + "/cross.dat").substr(0, 4000);
  text = text.substr(0, text.rfind('\n') + 1);
  text += "# a comment\n\n1,2\nSkipped line 7\n150 90\r\n" + std::string(100000, 'x') + "\n1e999 3\n";
  writeFile(path, text);
  return path;
}

std::string emptyFile() {
  const std::string path = scratchPath("empty.dat");
  writeFile(path, "");
  return path;
}

std::vector<std::string> dataFiles() {
  return {dataDir + "/cross.dat", examplesDir + "/noisy.dat", junkFile(), emptyFile()};
}

const long long seconds[] = {0,          1,          -1,
                             1767225600, -3155760000LL, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()};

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

void expectSameCross(const mp::Cross& got, const mp::Cross& want, const std::string& what) {
  EXPECT_TRUE(sameBits(got.x, want.x)) << what << ": x " << got.x << " vs " << want.x;
  EXPECT_TRUE(sameBits(got.y, want.y)) << what << ": y " << got.y << " vs " << want.y;
  EXPECT_TRUE(sameBits(got.angle, want.angle)) << what << ": angle " << got.angle << " vs " << want.angle;
  EXPECT_TRUE(sameBits(got.fitness, want.fitness)) << what << ": fitness " << got.fitness << " vs " << want.fitness;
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

// Against the plain reader, the reference of the program's reading.
TEST(Library, ReadsAFileAsTheProgramDoes) {
  const std::string path = junkFile();
  const mp::PointFile file = mp::readPoints(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream reports;
  SkippedLineReports sink(reports);
  const PointSet points = readPlainPoints(in, sink);
  ASSERT_EQ(file.points.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_TRUE(sameBits(file.points[i].x, points[i].x) && sameBits(file.points[i].y, points[i].y)) << i;
  }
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
  const Case cases[] = {
      {"/no/such/file.dat", "Can't read datafile /no/such/file.dat", ENOENT},
      {"", "Can't read datafile ", ENOENT},
      {dataDir, "Can't read datafile " + dataDir + ": Is a directory", EISDIR},
  };
  for (const Case& c : cases) {
    try {
      mp::readPoints(c.path);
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
  EXPECT_TRUE(sameBits(c.fitness, -0.0));
  EXPECT_TRUE(sameBits(mp::crossFitness(none, mp::Cross{1, 2, 0.5, 0}), -0.0));
}

TEST(Library, RejectsWhatItCannotScore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const mp::Point bad : {mp::Point{nan, 1}, mp::Point{1, inf}, mp::Point{-inf, 1}}) {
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
    options.threads = threads;
    EXPECT_TRUE(sameBits(mp::findCross(points, 1, options).fitness, mp::findCross(points, 1).fitness))
        << threads;
  }
  // A count beyond what the search takes is refused before a point is read.
  for (const std::size_t count : {mp::maxPoints + 1, std::size_t{1} << 62, SIZE_MAX}) {
    EXPECT_THROW(mp::findCross(points.data(), count, 1), std::invalid_argument) << count;
    EXPECT_THROW(mp::crossFitness(points.data(), count, mp::Cross{1, 2, 0.5, 0}),
                 std::invalid_argument)
        << count;
  }
}

// Sets the flag when the search has written `dots` progress dots.
class StopAfterDots : public std::streambuf {
 public:
  StopAfterDots(std::atomic<bool>& stop, int dots) : stop_(stop), left_(dots) {}
  int dotsSeen = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c == '.' && ++dotsSeen >= left_) stop_ = true;
    return c;
  }

 private:
  std::atomic<bool>& stop_;
  int left_;
};

TEST(Library, StopsAtTheNextBatchOnceTheFlagIsSet) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  for (int dots : {0, 5}) {
    std::atomic<bool> stop{dots == 0};
    StopAfterDots sink(stop, dots);
    std::ostream progress(&sink);
    mp::SearchOptions options;
    options.progress = &progress;
    options.stop = &stop;
    EXPECT_THROW(mp::findCross(file.points, 1, options), mp::SearchStopped) << dots;
    // A batch holds 16 of the 30 particles of an iteration: at most one more dot.
    EXPECT_LE(sink.dotsSeen, dots + 1);
  }
}

TEST(Library, SearchesSideBySideGiveWhatEachGivesAlone) {
  struct Run {
    std::vector<mp::Point> points;
    long long second;
    int threads;
    mp::Cross cross;
    std::string progress;
  };
  std::vector<Run> runs;
  for (const std::string& path : dataFiles()) {
    for (long long t : {1767225600LL, -1LL}) {
      const int threads = static_cast<int>(runs.size() % 3);
      runs.push_back({mp::readPoints(path).points, t, threads, {}, ""});
    }
  }
  const auto search = [](Run& run) {
    std::ostringstream progress;
    mp::SearchOptions options;
    options.progress = &progress;
    options.threads = run.threads;
    run.cross = mp::findCross(run.points, run.second, options);
    run.progress = progress.str();
  };
  // Alone and on one thread; side by side, each on as many as it asks for.
  std::vector<Run> alone = runs;
  for (Run& run : alone) {
    run.threads = 1;
    search(run);
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) threads.emplace_back(search, std::ref(run));
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    expectSameCross(runs[i].cross, alone[i].cross, "run " + std::to_string(i));
    EXPECT_EQ(runs[i].progress, alone[i].progress) << "run " << i;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
