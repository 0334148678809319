// Whole-program runs: failures, a normal run under a fixed clock, and the
// agreement of the binary with the library it is built from.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/program.h"
#include "read/data_file.h"
#include "run_binary.h"
#include "test_util.h"

#ifndef MORVANTA_EMULATED
// The macro is read as a value in a conditional expression further down, so it needs a number and
// not just a definition. A build that does not set it counts as not emulated.
#define MORVANTA_EMULATED 0
#endif

namespace morvanta_pso::internal {

namespace {

// The build passes the directory in. Paths are made by appending "/name", and the manual page is
// reached from here through "/../../doc", so moving the data directory breaks that test too.
const std::string dataDir = MORVANTA_TEST_DATA;

// `args` leaves out the program's name, and `err` is the whole of standard error, final newline
// included, since it is compared for equality.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

// Standard output must stay empty on failure, so that a caller who pipes it never takes an error
// for a result. The empty argument is treated as a file name, which leaves a space before the
// newline. A directory can be opened for reading but not read, and is the one case here whose
// message carries the system's reason.
TEST(Cli, FailuresPrintOneMessageAndExit255) {
  const FailureCase cases[] = {
      {"no argument", {}, "morvanta_pso <datafile.dat>\n"},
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

// The seed comes from the clock's second, so the recorded files hold only for fixedClock. A change
// to that constant, to cross.dat or to any printed digit means recording both files again.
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
  // The text is checked as well as compared, because 0 and -0 are equal as numbers and only the
  // printed sign tells them apart.
  EXPECT_TRUE(endsWith(r.err, "\t-0\n")) << lastLine(r.err);
  std::remove(path.c_str());
}

// The library's run of the same settings: its progress, then the summary
// on stderr, the arms of the radius's length on stdout.
RunResult libraryRun(PointSpan points, long long second, SearchOptions options, bool quiet) {
  std::ostringstream err, out;
  options.progress = quiet ? nullptr : &err;
  const SearchResult r = findCross(points.data(), points.size(), second, options);
  cli::writeSummary(err, r);
  if (options.method == SearchMethod::certified) cli::writeCertificate(err, r, options.inlierDistance);
  cli::writeArms(out, r, options.radius);
  return RunResult{0, out.str(), err.str()};
}

// Every setting through the command line writes what the library gives for
// it, byte for byte; data shifted and scaled away from the default box is
// found with a box from the points.
TEST(Cli, SettingsWriteWhatTheLibraryGivesForThem) {
  const PointSet cross = readPoints(dataDir + "/cross.dat").points;
  PointSet moved;
  // Scaling by 3 calls for a radius and an inlier distance three times their defaults of 20 and 2,
  // which is why the moved cases pass 60 and 6. A point at (100, 100) lands at (700, 250).
  for (const Point& p : cross) moved.push_back({p.x * 3 + 400, p.y * 3 - 50});
  const std::string movedPath = scratchPath("moved.dat");
  std::ostringstream text;
  // Seventeen significant digits bring a double back to the same bits when read. With the stream's
  // default of six, the binary would search slightly different points from those in `moved`, and
  // the byte-for-byte comparison would fail.
  text.precision(17);
  for (const Point& p : moved) text << p.x << ' ' << p.y << '\n';
  writeFile(movedPath, text.str());
  const std::string crossPath = dataDir + "/cross.dat";

  // Takes a plain function pointer, so the lambdas passed to it cannot capture anything. Each
  // starts from default options and changes only what its command line names.
  auto with = [](void (*set)(SearchOptions&)) {
    SearchOptions o;
    set(o);
    return o;
  };
  // `args` and `options` say the same thing twice, by hand: a flag added to one needs its field
  // set in the other. `moved` picks both the file given to the binary and the points given to the
  // library.
  const struct {
    std::vector<std::string> args;
    SearchOptions options;
    bool moved;
    bool quiet;
  } cases[] = {
      {{}, SearchOptions(), false, false},
      {{"--quiet"}, SearchOptions(), false, true},
      {{"--box", "auto", "--radius", "60", "--inlier-distance", "6"},
       with([](SearchOptions& o) { o.boxFromPoints = true; o.radius = 60; o.inlierDistance = 6; }),
       true, false},
      {{"--box=100,50,200,150"},
       with([](SearchOptions& o) { o.box = CentreBox{100, 50, 200, 150}; }), false, false},
      {{"--radius", "35", "--inlier-distance", "1.5"},
       with([](SearchOptions& o) { o.radius = 35; o.inlierDistance = 1.5; }), false, false},
      {{"--particles", "1", "--iterations", "1"},
       with([](SearchOptions& o) { o.particles = 1; o.iterations = 1; }), false, false},
      {{"--particles", "45", "--iterations", "33"},
       with([](SearchOptions& o) { o.particles = 45; o.iterations = 33; }), false, false},
      {{"--restarts", "4"}, with([](SearchOptions& o) { o.restarts = 4; }), false, false},
      {{"--method", "certified"},
       with([](SearchOptions& o) { o.method = SearchMethod::certified; }), false, false},
      {{"--method", "certified", "--gap", "1e-3", "--box", "auto", "--radius", "60",
        "--inlier-distance", "6"},
       with([](SearchOptions& o) {
         o.method = SearchMethod::certified;
         o.gap = 1e-3;
         o.boxFromPoints = true;
         o.radius = 60;
         o.inlierDistance = 6;
       }),
       true, false},
      {{"--method", "robust"}, with([](SearchOptions& o) { o.method = SearchMethod::robust; }),
       false, false},
      {{"--method", "robust", "--box", "auto", "--radius", "60", "--inlier-distance", "6"},
       with([](SearchOptions& o) {
         o.method = SearchMethod::robust; o.boxFromPoints = true; o.radius = 60; o.inlierDistance = 6;
       }),
       true, false},
      {{"--method", "robust", "--particles", "7", "--iterations", "60", "--restarts", "3"},
       with([](SearchOptions& o) {
         o.method = SearchMethod::robust; o.particles = 7; o.iterations = 60; o.restarts = 3;
       }),
       false, false},
      {{"--method", "robust", "--quiet"},
       with([](SearchOptions& o) { o.method = SearchMethod::robust; }), false, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(c.moved ? movedPath : crossPath);
    std::string what;
    for (const std::string& a : args) what += " " + a;
    // Under an emulator one second: each run there takes many times as long.
    const std::vector<long long> secondsToRun =
        MORVANTA_EMULATED ? std::vector<long long>{fixedClock} : std::vector<long long>{fixedClock, -5LL};
    for (const long long second : secondsToRun) {
      std::vector<std::string> seeded = args;
      // --seed gives what the clock's second gives.
      seeded.insert(seeded.begin(), {"--seed", std::to_string(second)});
      const RunResult expected = libraryRun(c.moved ? moved : cross, second, c.options, c.quiet);
      // The seeded run gets an unrelated clock, 12345, so if --seed were ignored its output would
      // come from another seed and differ from what is expected.
      for (const auto& run : {runBinary(args, second), runBinary(seeded, 12345)}) {
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.out, expected.out) << what << " at " << second;
        EXPECT_EQ(run.err, expected.err) << what << " at " << second;
      }
    }
  }
  std::remove(movedPath.c_str());
}

// The faulty option must come first in each list, since args[0] is also the name the message has
// to start with. The box 1,1,1,5 is refused because it has no width.
TEST(Cli, BadSettingsPrintTheReasonAndTheUsage) {
  const std::string path = dataDir + "/cross.dat";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--radius", "0", path}, {"--box", "1,1,1,5", path},
        {"--particles", "0", path}, {"--restarts", "0", path}, {"--inlier-distance", "nan", path},
        {"--nonsense", path}}) {
    const RunResult r = runBinary(args);
    EXPECT_EQ(r.status, 255) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The
    // reason's wording after the option's name is left free.
    EXPECT_EQ(r.err.rfind("morvanta_pso: " + args[0] + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(endsWith(r.err, "\nmorvanta_pso <datafile.dat>\n")) << r.err;
    // Two newlines mean exactly one line of reason and one of usage.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  const RunResult help = runBinary({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* option : {"--box", "--radius", "--inlier-distance", "--particles", "--iterations",
                             "--seed", "--restarts", "--quiet", "--strict", "--help", "--version"}) {
    // The two leading spaces match an option where the help lists it, not where a sentence merely
    // mentions it.
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  const RunResult version = runBinary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("morvanta_pso ") + morvanta_pso::version() + "\n");
}

// The manual page documents every option that --help lists.
// The fields of a tab-separated line.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// getline drops the newlines, and a final newline adds no empty line, so the size is the number of
// lines written.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Cli, SeveralFilesGiveARecordEachInOrderWithTheirOwnRunsBits) {
  const std::string cross = dataDir + "/cross.dat";
  // A second cross: the first's points turned a quarter turn about (150, 150).
  const std::string noisy = scratchPath("turned.dat");
  std::ostringstream turned;
  turned.precision(17);
  // (x, y) becomes (300 - y, x): the point (160, 150), to the right of the centre, goes to (150,
  // 160).
  for (const Point& p : readPoints(cross).points) turned << 300 - p.y << ' ' << p.x << '\n';
  writeFile(noisy, turned.str());
  // The missing file stands between two good ones to show that a failure neither stops the run nor
  // shifts the records after it. The options come after the files, so they must apply to files
  // already named.
  const RunResult r = runBinary({cross, "/no/such/file.dat", noisy, "--seed", "77"});
  EXPECT_EQ(r.status, 1);  // some file failed
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // The checks below use column numbers from this header: 5 is the fitness, 9 the status, 11 and
  // 12 the radius and inlier distance, 18 the error. A column inserted before the end moves them.
  EXPECT_EQ(lines[0],
            "file\tx\ty\tangle\tdegrees\tfitness\tinliers\tpoints\tskipped\tstatus\tupper_bound"
            "\tradius\tinlier_distance\tsigma\tx_error\ty_error\tangle_error\twarnings\terror");
  const std::vector<std::string> missing = fieldsOf(lines[2]);
  ASSERT_EQ(missing.size(), 19u);
  EXPECT_EQ(missing[0], "/no/such/file.dat");
  EXPECT_EQ(missing[18], "Can't read datafile /no/such/file.dat: No such file or directory");
  const std::string paths[] = {cross, noisy};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    const std::vector<std::string> f = fieldsOf(lines[i == 0 ? 1 : 3]);
    ASSERT_EQ(f.size(), 19u);
    EXPECT_EQ(f[0], paths[i]);
    // Every number reads back to the very bits of the file's own search.
    const SearchResult want = findCross(readPoints(paths[i]).points, 77);
    EXPECT_TRUE(sameBits(std::strtod(f[1].c_str(), nullptr), want.x)) << f[1];
    EXPECT_TRUE(sameBits(std::strtod(f[2].c_str(), nullptr), want.y)) << f[2];
    EXPECT_TRUE(sameBits(std::strtod(f[3].c_str(), nullptr), want.angle)) << f[3];
    EXPECT_TRUE(sameBits(std::strtod(f[5].c_str(), nullptr), want.fitness)) << f[5];
    EXPECT_EQ(f[6], std::to_string(want.inliers));
    EXPECT_EQ(f[9], "finished");
    // No setting was given for the radius or the inlier distance, so these two columns show the
    // library's defaults.
    EXPECT_EQ(f[11], "20");
    EXPECT_EQ(f[12], "2");
    EXPECT_EQ(f[13], "");  // not refined
    EXPECT_EQ(f[18], "");
  }
}

TEST(Cli, JsonRecordsHoldTheCertificateAndNamesOfAnyBytes) {
  const std::string cross = dataDir + "/cross.dat";
  // A name with a tab, a quote and a byte that is not UTF-8.
  const std::string odd = scratchPath("odd\t\"\xff.dat");
  writeFile(odd, "x,y\n1,2\n3,4\n");
  const RunResult r = runBinary(
      {"--format", "json", "--method", "certified", "--gap", "1e-3", cross, odd});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const SearchResult want = [&] {
    SearchOptions o;
    o.method = SearchMethod::certified;
    o.gap = 1e-3;
    return findCross(readPoints(cross).points, fixedClock, o);
  }();
  const std::string& line = lines[0];
  auto number = [&](const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key;
    // The 4 covers the two quotes, the colon and the space around the key: for "x" the number
    // starts 5 characters after the match. As the opening quote is part of the search, a longer
    // key that ends in the same letters does not match.
    return std::strtod(line.c_str() + at + key.size() + 4, nullptr);
  };
  EXPECT_TRUE(sameBits(number("x"), want.x));
  EXPECT_TRUE(sameBits(number("fitness"), want.fitness));
  EXPECT_TRUE(sameBits(number("upper_bound"), want.upperBound));
  EXPECT_EQ(number("cells"), static_cast<double>(want.cells));
  EXPECT_NE(line.find("\"status\": \"proven\""), std::string::npos) << line;
  const std::string& csv = lines[1];
  // The byte 0xff is written as the code point of the same number, which keeps the record valid
  // JSON; the tab and the quote get their usual escapes.
  EXPECT_NE(csv.find("odd\\t\\\"\\u00ff.dat\""), std::string::npos) << csv;
  // All three lines are skipped, the header included, yet the run above still ends with status 0:
  // a file without points is not a failed file.
  EXPECT_NE(csv.find("\"points\": 0, \"skipped\": 3"), std::string::npos) << csv;
  EXPECT_NE(csv.find("the lines look like comma-separated values"), std::string::npos) << csv;
}

TEST(Cli, AFileOfCsvLinesSaysSo) {
  const std::string csv = scratchPath("points.csv");
  writeFile(csv, "x,y\n1.5,2\n3;4\n");
  const RunResult r = runBinary({"--quiet", csv});
  EXPECT_EQ(r.status, 0);
  // --quiet removes the progress but not the notes on skipped lines, so these open the output.
  // Comparing with 0 pins the text to the start and leaves the end of the hint free.
  EXPECT_EQ(r.err.find("Skipped line x,y\nSkipped line 1.5,2\nSkipped line 3;4\nmorvanta_pso: no "
                       "points: the lines look like comma-separated values"),
            0u)
      << r.err;
  // Lines that are not numbers at all give no hint.
  const std::string words = scratchPath("words.txt");
  writeFile(words, "a,b\nc,d\n");
  EXPECT_EQ(runBinary({"--quiet", words}).err.find("comma-separated"), std::string::npos);
}

TEST(Cli, TheManualPageHasEveryOption) {
  std::string page = readFile(dataDir + "/../../doc/morvanta_pso.1");
  // The page's source writes a hyphen as "\-". Each replacement removes one backslash, so the loop
  // ends, and the options can then be searched for as the help spells them.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  const std::string help = runBinary({"--help"}).out;
  std::size_t from = 0;
  std::vector<std::string> options;
  // `at` is the newline before an entry, so the name starts at at + 3, past two spaces, and runs
  // to the next space or newline. The search resumes at at + 1 so that the following entry's
  // newline is still found.
  for (std::size_t at; (at = help.find("\n  --", from)) != std::string::npos; from = at + 1) {
    const std::size_t end = help.find_first_of(" \n", at + 3);
    options.push_back(help.substr(at + 3, end - at - 3));
    const std::string& option = options.back();
    EXPECT_TRUE(page.find(".B " + option) != std::string::npos ||
                page.find(".BI " + option) != std::string::npos)
        << option;
  }
  // Without this, a change in the help's layout could leave the list empty, and the loop would
  // pass having checked nothing.
  EXPECT_NE(std::find(options.begin(), options.end(), "--inlier-distance"), options.end());
}

TEST(Cli, StandardInputIsTheFileDash) {
  RunOptions options;
  options.stdinFromPipe = true;
  // The added line cannot be read as a point, so the result must stay that of cross.dat. Its note
  // comes before the recorded text because reading ends before the search reports anything.
  options.stdinData = readFile(dataDir + "/cross.dat") + "junk\n";
  const RunResult r = runBinary({"-"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readFile(dataDir + "/cross.out"));
  EXPECT_EQ(r.err, "Skipped line junk\n" + readFile(dataDir + "/cross.err"));
}

// --strict: data that cannot give a cross to trust ends with status 3 and one
// line of why, after the usual output; data that can does not.
TEST(Cli, StrictSaysWhyAResultCannotBeTrusted) {
  std::ostringstream shifted, csv;
  const PointSet cross = readPoints(dataDir + "/cross.dat").points;
  csv << "x,y\n";
  for (const Point& p : cross) {
    // Adding 400 to both coordinates puts all 400 points outside the default box, which gives the
    // "400 of 400" expected below. With --box auto the same data passes.
    shifted << p.x + 400 << ' ' << p.y + 400 << '\n';
    csv << p.x << ',' << p.y << '\n';
  }
  const struct {
    const char* name;
    std::string contents;
    std::vector<std::string> extra;
    int status;
    std::string why;
  } cases[] = {
      {"empty", "", {}, 3, "no points"},
      {"shifted", shifted.str(), {}, 3, "400 of 400 points outside the box; the cross has no inlier"},
      {"csv with a header", csv.str(), {}, 3, "no points"},
      {"few inliers", readFile(dataDir + "/cross.dat"), {"--radius", "1"}, 3,
       "points are inliers, fewer than 10 %"},
      {"a good cross", readFile(dataDir + "/cross.dat"), {}, 0, ""},
      {"shifted, box from the points", shifted.str(), {"--box", "auto"}, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string path = scratchPath("strict.dat");
    writeFile(path, c.contents);
    std::vector<std::string> args = c.extra;
    args.push_back(path);
    // The run without --strict comes first and serves as the reference: --strict may change the
    // status and add a line, but not the result on standard output.
    const RunResult lenient = runBinary(args);
    args.insert(args.begin(), "--strict");
    const RunResult strict = runBinary(args);
    EXPECT_EQ(lenient.status, 0) << c.name;
    EXPECT_EQ(strict.status, c.status) << c.name;
    EXPECT_EQ(strict.out, lenient.out) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(strict.err, lenient.err) << c.name;
    } else {
      // This has to be an ASSERT: the substr below throws if the strict output is shorter than the
      // lenient one.
      ASSERT_EQ(strict.err.compare(0, lenient.err.size(), lenient.err), 0) << c.name;
      const std::string line = strict.err.substr(lenient.err.size());
      EXPECT_EQ(line.rfind("morvanta_pso: ", 0), 0u) << c.name << ": " << line;
      EXPECT_NE(line.find(c.why), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name << ": " << line;
    }
    std::remove(path.c_str());
  }
}

// Standard error on a pseudo-terminal: what a person running the program
// sees there.
std::string stderrOnTerminal(const std::vector<std::string>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The other end of the terminal cannot be opened until it has been granted and unlocked. The
  // text "no terminal" is a signal to the caller, which skips its test on it.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  // ptsname returns storage that a later call may overwrite, so the name is copied at once, and
  // the lambda below holds its own copy.
  const std::string slave = ptsname(master);
  RunOptions o;
  o.childSetup = [slave] {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    // _exit leaves without running exit handlers or flushing buffers inherited from the test
    // process, which could otherwise print its pending output twice.
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(setupRefused);
    close(fd);
  };
  const RunResult r = runBinary(args, o);
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The run is over by now, so whatever it wrote is already waiting and a timeout of 0 is
    // enough. Once the other end is closed and drained, read returns an error or 0, which ends the
    // loop as well.
    if (poll(&p, 1, 0) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  return r.status == setupRefused ? "no terminal" : text;
}

TEST(Cli, APersonAtATerminalIsWarnedWithoutStrict) {
  std::ostringstream shifted;
  for (const Point& p : readPoints(dataDir + "/cross.dat").points) {
    shifted << p.x + 400 << ' ' << p.y + 400 << '\n';
  }
  const std::string path = scratchPath("far.dat");
  writeFile(path, shifted.str());
  const std::string seen = stderrOnTerminal({"--quiet", path});
  if (seen == "no terminal") GTEST_SKIP() << "no pseudo-terminal here";
  // The terminal turns each newline into a carriage return and a newline.
  EXPECT_NE(seen.find("morvanta_pso: warning: 400 of 400 points outside the box; the cross has "
                      "no inlier (data of its own scale or place wants --box auto"),
            std::string::npos)
      << seen;
  // A good result, and the same run into a pipe, say nothing more.
  EXPECT_EQ(stderrOnTerminal({"--quiet", dataDir + "/cross.dat"}).find("warning"),
            std::string::npos);
  // The same far-off data as above, but with standard error not on a terminal: scripts that read
  // it see no added line unless they ask with --strict.
  EXPECT_EQ(runBinary({"--quiet", path}).err.find("warning"), std::string::npos);
}

}  // namespace

}  // namespace morvanta_pso::internal
