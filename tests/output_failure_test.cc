// Output that cannot be delivered: the result is never reported as written
// when it was not, a vanished reader ends the program like any Unix filter,
// and stderr is best effort.
#include <string>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace {

const std::string crossDat = std::string(MORVANTA_TEST_DATA) + "/cross.dat";

// The plain run's options with one field set, so that a row of a table of
// runs takes one line.
template <class Field, class Value>
RunOptions with(Field RunOptions::*field, Value value) {
  RunOptions o;
  o.*field = value;
  return o;
}

// Standard output that takes no bytes fails the run with the system's
// reason, on a line of its own after the progress and the summary.
TEST(OutputFailure, StandardOutputThatCannotBeWrittenIsAFailure) {
  const struct {
    const char* name;
    RunOptions options;
    int status;
    std::string errEnd;
  } cases[] = {
      {"a full disk", with(&RunOptions::stdoutPath, "/dev/full"), 255,
       "\nCan't write to standard output: No space left on device\n"},
      {"no descriptor 1 at all", with(&RunOptions::stdoutClosed, true), 255,
       "\nCan't write to standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = runBinary({crossDat}, c.options);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(endsWith(r.err, c.errEnd)) << c.name << ": stderr ends " << visible(lastLine(r.err));
  }
}

// The reader of stdout went away before the result was written: SIGPIPE's
// default action ends the program, with no message of its own.
TEST(OutputFailure, AClosedPipeEndsTheProgramBySigpipe) {
  const RunResult normal = runBinary({crossDat});
  const RunResult r = runBinary({crossDat}, with(&RunOptions::stdoutToClosedPipe, true));
  EXPECT_EQ(r.status, 128 + 13);
  EXPECT_EQ(r.err, normal.err) << "progress and summary as usual, and nothing after them";
}

// Progress and the summary are a courtesy; the result on stdout is the run.
TEST(OutputFailure, AFullStandardErrorDoesNotStopTheRun) {
  const RunResult normal = runBinary({crossDat});
  const RunResult r = runBinary({crossDat}, with(&RunOptions::stderrPath, "/dev/full"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, normal.out);
}

}  // namespace
