// Runs ended from outside, by a signal: what is on stderr by then is what the
// lines read so far call for, and stdout holds nothing until the search is
// done.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// A bad line's report shows as soon as the line is read, while the program
// waits for more input: a writer that holds its end open sees the report,
// and a run killed then has written that much and no more.
TEST(Interrupted, AReportShowsWhileTheProgramWaitsForMoreInput) {
  const std::string text = "1 2\nbad\n";
  RunOptions fifo;
  fifo.fifoPath = scratchPath("held_open.fifo");
  fifo.fifoData = text;
  unlink(fifo.fifoPath.c_str());
  ASSERT_EQ(mkfifo(fifo.fifoPath.c_str(), 0600), 0);
  RunOptions pipe;
  pipe.stdinFromPipe = true;
  pipe.stdinData = text;

  const struct {
    const char* name;
    std::string arg;
    RunOptions options;
  } cases[] = {
      {"a FIFO", fifo.fifoPath, fifo},
      {"/dev/stdin on a pipe", "/dev/stdin", pipe},
  };
  for (auto c : cases) {
    c.options.keepWriterOpen = true;
    c.options.signalWhenStderrHas = {"Skipped line bad\n", SIGTERM};
    c.options.timeoutSeconds = 10;
    const RunResult r = runBinary({c.arg}, c.options);
    EXPECT_EQ(r.status, 128 + SIGTERM) << c.name << ": the report never showed while waiting";
    EXPECT_EQ(r.err, "Skipped line bad\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  unlink(fifo.fifoPath.c_str());
}

// A million points keep the search busy for a while after its first
// progress line, which is when the signal comes.
TEST(Interrupted, ASignalDuringTheSearchLeavesStandardOutputEmpty) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) {
    text += std::to_string(i % 300) + ".5 " + std::to_string(i * 7 % 299) + ".25\n";
  }
  const std::string path = scratchPath("long_search.dat");
  writeFile(path, text);
  RunOptions o;
  o.signalWhenStderrHas = {"Best global fitness", SIGTERM};
  o.timeoutSeconds = 60;
  const RunResult r = runBinary({path}, o);
  EXPECT_EQ(r.status, 128 + SIGTERM) << "the search ended before the signal came";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(".0 Best global fitness: ", 0), 0u) << visible(r.err.substr(0, 80));
  EXPECT_EQ(r.err.find("\xC2\xB0"), std::string::npos) << "a summary line: " << visible(lastLine(r.err));
  std::remove(path.c_str());
}

}  // namespace

}  // namespace morvanta_pso::internal
