// Data files from anywhere: odd line ends, binary garbage, extreme numbers,
// huge lines, floods of junk, and files that are not regular files. Each
// run must give exactly the bytes that its points and bad lines call for.
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross_model.h"
#include "run_binary.h"
#include "test_util.h"

namespace {

const std::string dataDir = MORVANTA_TEST_DATA;

std::string skip(const std::string& line) { return "Skipped line " + line + "\n"; }

// A small noisy cross; every coordinate is a multiple of 1/8, so its text
// reads back exactly.
PointSet crossPoints() {
  PointSet points;
  for (int i = 0; i < 24; ++i) {
    const double t = (i - 12) * 1.5;
    points.push_back({120 + t, 80 + t * 0.5 + (i % 3) * 0.125});
    points.push_back({120 - t * 0.5 + (i % 5) * 0.125, 80 + t});
  }
  return points;
}

std::string pointLine(const Point& p, const std::string& end = "\n") {
  std::ostringstream s;
  s.precision(17);
  s << p.x << " " << p.y << end;
  return s.str();
}

std::string linesOf(const PointSet& points, const std::string& end) {
  std::string s;
  for (const Point& p : points) s += pointLine(p, end);
  return s;
}

PointSet operator+(PointSet a, const PointSet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Deterministic bytes for garbage lines.
struct ByteSource {
  std::uint64_t state;
  unsigned char next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned char>(state >> 56);
  }
};

// A garbage line: random bytes (NULs and high bytes among them, no newline),
// led by a byte that can start neither a number nor white space.
std::string garbageLine(ByteSource& bytes) {
  static const std::string leaders("\0x#,\x80\xff\x01z", 8);
  std::string line(1, leaders[bytes.next() % leaders.size()]);
  const int length = bytes.next() % 120;
  for (int i = 0; i < length; ++i) {
    unsigned char c = bytes.next();
    line += static_cast<char>(c == '\n' ? 0 : c);
  }
  return line;
}

struct OddFile {
  std::string name;
  std::string contents;
  PointSet points;
  std::string skipped;
};

std::vector<OddFile> oddFiles() {
  const PointSet cross = crossPoints();
  const std::string crossText = linesOf(cross, "\n");
  std::vector<OddFile> files;

  files.push_back({"CRLF line ends", linesOf(cross, "\r\n"), cross, ""});
  files.push_back({"CRLF with a bad line and no newline at the end",
                   "1 2\r\nbad line\r\n" + linesOf(cross, "\r\n") + "3 4\r",
                   PointSet{{1, 2}} + cross + PointSet{{3, 4}}, skip("bad line\r")});
  files.push_back({"a lone CR does not end a line", "5 6\r7 8\n" + crossText,
                   PointSet{{5, 6}} + cross, ""});

  files.push_back({"NUL bytes inside and at the start of lines",
                   std::string("1 2\0 3\n\0 4 5\n\0\0\0\n", 17) + crossText,
                   PointSet{{1, 2}} + cross,
                   skip(std::string("\0 4 5", 5)) + skip(std::string("\0\0\0", 3))});

  OddFile garbage{"binary garbage between the points", "", {}, ""};
  ByteSource bytes{42};
  for (const Point& p : cross) {
    for (int k = 0; k < 20; ++k) {
      const std::string line = garbageLine(bytes);
      garbage.contents += line + "\n";
      garbage.skipped += skip(line);
    }
    garbage.contents += pointLine(p);
    garbage.points.push_back(p);
  }
  files.push_back(garbage);

  files.push_back({"huge, tiny and signed-zero magnitudes",
                   "1e308 1e308\n-1.7976931348623157e308 1.7976931348623157e308\n"
                   "4.9e-324 -1000\n150 -4.9e-324\n-0 -0\n1e-320 100\n2.2250738585072014e-308 90\n" +
                       crossText + "1e309 5\n",
                   PointSet{{1e308, 1e308},
                            {-DBL_MAX, DBL_MAX},
                            {4.9e-324, -1000},
                            {150, -4.9e-324},
                            {-0.0, -0.0},
                            {1e-320, 100},
                            {DBL_MIN, 90}} +
                       cross,
                   skip("1e309 5")});

  const std::string zeros(500, '0');
  files.push_back({"numbers hundreds of digits long",
                   zeros + "121.5" + zeros + " 80.25" + zeros + "1\n" + "1" + zeros + " 5\n" +
                       "100 0." + zeros + "1\n" + crossText,
                   PointSet{{121.5, 80.25}, {100, 0}} + cross, skip("1" + zeros + " 5")});

  OddFile same{"many identical points", crossText, cross, ""};
  for (int i = 0; i < 10000; ++i) {
    same.contents += "121.5 80.25\n";
    same.points.push_back({121.5, 80.25});
  }
  files.push_back(same);

  const std::string blanks(30 * 1024 * 1024, ' ');
  files.push_back({"a 30 MB run of blanks before the first point", blanks + "9 10\n" + crossText,
                   PointSet{{9, 10}} + cross, ""});
  std::string blanksAndTabs = blanks;
  for (std::size_t i = 0; i < blanksAndTabs.size(); i += 7) blanksAndTabs[i] = '\t';
  files.push_back({"a 30 MB line of blanks and tabs, then the points",
                   blanksAndTabs + "\n" + crossText, cross, skip(blanksAndTabs)});

  OddFile junk{"a million junk lines around the points", "", {}, ""};
  const char* junkLines[] = {"", "x", "1", "1,2", "# comment 1 2", "1e999 1", "-", "1e 2"};
  for (int i = 0; i < 1000000; ++i) {
    const std::string line = junkLines[i % 8];
    junk.contents += line + "\n";
    junk.skipped += skip(line);
    if (i % 20000 == 0) {
      const Point& p = cross[static_cast<std::size_t>(i / 20000) % cross.size()];
      junk.contents += pointLine(p);
      junk.points.push_back(p);
    }
  }
  files.push_back(junk);
  return files;
}

TEST(OddFiles, EachRunGivesTheBytesItsPointsAndBadLinesCallFor) {
  for (const OddFile& f : oddFiles()) {
    const std::string path = scratchPath("odd.dat");
    writeFile(path, f.contents);
    const RunResult r = runBinary({path});
    const RunResult expected = expectedRun(f.points, f.skipped, fixedClock);
    EXPECT_EQ(r.status, 0) << f.name;
    EXPECT_EQ(r.out, expected.out) << f.name;
    EXPECT_TRUE(r.err == expected.err) << f.name << ": stderr differs "
                                       << firstDifference(r.err, expected.err);
    std::remove(path.c_str());
  }
}

// The same bytes through a pipe, a FIFO or /dev/stdin read exactly as they
// do from a regular file. The file is larger than a pipe holds at once.
TEST(OddFiles, StandardInputAndFifoReadLikeARegularFile) {
  std::istringstream crossDat(readFile(dataDir + "/cross.dat"));
  std::string contents, line;
  while (std::getline(crossDat, line)) {
    contents += line + "\n";
    for (int k = 0; k < 25; ++k) contents += "junk line\n";
  }
  ASSERT_GT(contents.size(), 100000u);
  const std::string path = scratchPath("stdin_source.dat");
  writeFile(path, contents);
  const RunResult regular = runBinary({path});
  ASSERT_EQ(regular.status, 0);

  RunOptions fromFile;
  fromFile.stdinPath = path;
  RunOptions fromPipe;
  fromPipe.stdinFromPipe = true;
  fromPipe.stdinData = contents;
  RunOptions fromFifo;
  fromFifo.fifoPath = scratchPath("points.fifo");
  fromFifo.fifoData = contents;
  unlink(fromFifo.fifoPath.c_str());
  ASSERT_EQ(mkfifo(fromFifo.fifoPath.c_str(), 0600), 0);

  const struct {
    const char* name;
    std::string arg;
    RunOptions options;
  } cases[] = {
      {"/dev/stdin on the file", "/dev/stdin", fromFile},
      {"/dev/stdin on a pipe", "/dev/stdin", fromPipe},
      {"a FIFO", fromFifo.fifoPath, fromFifo},
  };
  for (const auto& c : cases) {
    const RunResult r = runBinary({c.arg}, c.options);
    EXPECT_EQ(r.status, regular.status) << c.name;
    EXPECT_EQ(r.out, regular.out) << c.name;
    EXPECT_EQ(r.err, regular.err) << c.name;
  }
  unlink(fromFifo.fifoPath.c_str());
  std::remove(path.c_str());
}

// Files that open but cannot be read end the run at once with the system's
// reason, instead of looping or passing for an empty file.
TEST(OddFiles, FilesThatOpenButCannotBeReadFailWithTheReason) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dataDir + "/", "Is a directory"},
      {"/proc/self/mem", "Input/output error"},  // reading address 0 fails
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.timeoutSeconds = 20;
    const RunResult r = runBinary({c.path}, o);
    EXPECT_EQ(r.status, 255) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, "Can't read datafile " + c.path + ": " + c.reason + "\n");
  }
}

}  // namespace
