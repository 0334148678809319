// Data files from anywhere: odd line ends, binary garbage, extreme numbers,
// huge lines, floods of junk, files that are not regular files, and odd
// names. Each run must give exactly the bytes that its points and bad lines
// call for.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/cross_model.h"
#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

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

// A read that fails after the first read of a file: the reports of the
// lines of that read are out, then the reason, and stdout stays empty. The
// file is larger than a read asks for, with bad lines at its start and one
// past the first read, and too small to be read on several threads. The
// n-th read of a file fails by a preloaded read(); n counts the reads of
// every file the program opens itself, so the data file's first read is
// found as the first that fails the run.
TEST(OddFiles, AFailedReadComesAfterTheReportsOfTheLinesReadBeforeIt) {
  const std::string crossText = linesOf(crossPoints(), "\n");
  std::string text = "bad one\n1 2\nbad two\n";
  while (text.size() < 1500000) text += crossText;
  text += "bad three\n" + crossText;
  const std::string path = scratchPath("failing_read.dat");
  writeFile(path, text);
  const std::string failure = "Can't read datafile " + path + ": Input/output error\n";
  auto failingRead = [&path](int n) {
    RunOptions o;
    o.preload = {MORVANTA_FAIL_READ_LIB};
    o.env = {"MORVANTA_FAIL_READ_AT=" + std::to_string(n)};
    return runBinary({path}, o);
  };

  int first = 1;
  RunResult r = failingRead(first);
  for (; r.status == 0 && first < 20; r = failingRead(++first)) {
  }
  ASSERT_EQ(r.status, 255) << "no read failed the run: " << visible(lastLine(r.err));
  EXPECT_EQ(r.err, failure) << "the first read failed, so no line was read";
  EXPECT_EQ(r.out, "");

  r = failingRead(first + 1);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, skip("bad one") + skip("bad two") + failure);
  EXPECT_EQ(r.out, "");
  std::remove(path.c_str());
}

// A name is only a name: one with a newline, a blank or bytes that are not
// UTF-8, and names that look like options, each name a file that is read.
TEST(OddFiles, OddNamesAreReadAsFiles) {
  const std::string contents = readFile(dataDir + "/cross.dat") + "not a point\n";
  const std::string plain = scratchPath("plain.dat");
  writeFile(plain, contents);
  const RunResult normal = runBinary({plain});
  ASSERT_EQ(normal.status, 0);
  ASSERT_EQ(normal.err.find(skip("not a point")), 0u);

  const std::string dir = scratchPath("names");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  RunOptions inDir;
  inDir.childSetup = [dir] {
    if (chdir(dir.c_str()) != 0) refuseSetup("chdir");
  };
  // A name that starts with "-" is a file after "--", or with a directory
  // before it; "-" alone is standard input.
  const struct {
    std::string name;
    std::vector<std::string> args;
  } names[] = {
      {"a\nnewline.dat", {"a\nnewline.dat"}},
      {"a blank.dat", {"a blank.dat"}},
      {"\xff\xfe\xc3(.dat", {"\xff\xfe\xc3(.dat"}},
      {"-", {"./-"}},
      {"--help", {"--", "--help"}},
      {"-x.dat", {"--", "-x.dat"}},
      {"-", {"--", "-"}},
  };
  for (const auto& n : names) {
    writeFile(dir + "/" + n.name, contents);
    RunOptions options = inDir;
    if (n.args.back() == "-") {
      // "-" is standard input even after "--".
      options.stdinPath = dir + "/" + n.name;
    }
    const RunResult r = runBinary(n.args, options);
    EXPECT_EQ(r.status, 0) << visible(n.name);
    EXPECT_EQ(r.out, normal.out) << visible(n.name);
    EXPECT_EQ(r.err, normal.err) << visible(n.name);
    std::remove((dir + "/" + n.name).c_str());
  }
  rmdir(dir.c_str());
  std::remove(plain.c_str());
}

// The program and its clock library, copied into a directory that every
// user may enter: the build tree may sit where user nobody cannot reach it
// (a clone in a home of mode 700).
struct ProgramCopy {
  std::string program;
  std::string clock;
};

ProgramCopy copyProgramInto(const std::string& dir) {
  const ProgramCopy copy{dir + "/morvanta_pso", dir + "/libfixed_time.so"};
  namespace fs = std::filesystem;
  fs::copy_file(MORVANTA_BINARY, copy.program, fs::copy_options::overwrite_existing);
  fs::copy_file(MORVANTA_FIXED_TIME_LIB, copy.clock, fs::copy_options::overwrite_existing);
  fs::permissions(copy.program, fs::perms(0755));
  fs::permissions(copy.clock, fs::perms(0755));
  return copy;
}

// Drops root (where the tests run as root) for user and group nobody, so
// that a file's mode decides, and runs the copy of the program on `path`
// with the clock pinned as every run's is; refuses where the copy is then
// out of reach, or `path` is readable all the same.
[[noreturn]] void runAsNobody(const ProgramCopy& copy, const std::string& path) {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    refuseSetup("dropping root for nobody");
  }
  if (access(copy.program.c_str(), X_OK) != 0) refuseSetup("the program, as nobody");
  if (access(copy.clock.c_str(), R_OK) != 0) refuseSetup("the clock library, as nobody");
  if (access(path.c_str(), R_OK) == 0) {
    errno = 0;
    refuseSetup("a file of mode 0 that is readable all the same");
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("MORVANTA_", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + copy.clock);
  env.push_back("MORVANTA_FIXED_TIME=" + std::to_string(fixedClock));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = copy.program, argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  execve(argv[0], argv, envp.data());
  refuseSetup("running the program's copy");
}

// A path that does not open at all names the path alone: the reason is the
// system's business, the message the same for every one.
TEST(OddFiles, PathsThatCannotBeOpenedFailWithThePathAlone) {
  const std::string loop = scratchPath("loop.dat");
  ASSERT_EQ(symlink("loop.dat", loop.c_str()), 0);
  const std::string socketPath = scratchPath("points.sock");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  char pattern[] = "/tmp/morvanta_unreadable_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string openDir = pattern;
  ASSERT_EQ(chmod(openDir.c_str(), 0755), 0);
  const std::string unreadable = openDir + "/unreadable.dat";
  writeFile(unreadable, "1 2\n");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const ProgramCopy copy = copyProgramInto(openDir);
  RunOptions asNobody;
  asNobody.childSetup = [copy, unreadable] { runAsNobody(copy, unreadable); };

  const struct {
    const char* name;
    std::string path;
    int error;  // what open() fails with here, 0 where it is the child's
    RunOptions options;
  } cases[] = {
      {"a name too long", "/tmp/" + std::string(300, 'n') + ".dat", ENAMETOOLONG, {}},
      {"a symbolic link to itself", loop, ELOOP, {}},
      {"a Unix socket", socketPath, ENXIO, {}},
      {"a file its user may not read", unreadable, 0, asNobody},
  };
  std::string skipped;
  for (const auto& c : cases) {
    if (c.error != 0) {
      errno = 0;
      EXPECT_EQ(open(c.path.c_str(), O_RDONLY), -1) << c.name;
      EXPECT_EQ(errno, c.error) << c.name << ": the case is not what it says";
    }
    const RunResult r = runBinary({c.path}, c.options);
    if (r.status == setupRefused) {
      skipped += std::string(c.name) + " (" + lastLine(r.err) + ") ";
      continue;
    }
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "Can't read datafile " + c.path + "\n") << c.name;
  }
  close(sock);
  unlink(socketPath.c_str());
  unlink(loop.c_str());
  std::remove(unreadable.c_str());
  std::remove(copy.program.c_str());
  std::remove(copy.clock.c_str());
  rmdir(openDir.c_str());
  if (!skipped.empty()) GTEST_SKIP() << "not possible here: " << skipped;
}

}  // namespace

}  // namespace morvanta_pso::internal
