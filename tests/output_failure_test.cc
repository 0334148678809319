// Output that cannot be delivered: the result is never reported as written
// when it was not, a vanished reader ends the program like any Unix filter,
// and stderr is best effort.
#include <string>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace {

const std::string crossDat = std::string(MORVANTA_TEST_DATA) + "/cross.dat";

// The reader of stdout went away before the result was written: SIGPIPE's
// default action ends the program, with no message of its own.
TEST(OutputFailure, AClosedPipeEndsTheProgramBySigpipe) {
  const RunResult normal = runBinary({crossDat});
  RunOptions o;
  o.stdoutToClosedPipe = true;
  const RunResult r = runBinary({crossDat}, o);
  EXPECT_EQ(r.status, 128 + 13);
  EXPECT_EQ(r.err, normal.err) << "progress and summary as usual, and nothing after them";
}

TEST(OutputFailure, NoStandardOutputAtAllIsAFailure) {
  RunOptions o;
  o.stdoutClosed = true;
  const RunResult r = runBinary({crossDat}, o);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(endsWith(r.err, "\nCan't write to standard output: Bad file descriptor\n")) << r.err;
}

// Progress and the summary are a courtesy; the result on stdout is the run.
TEST(OutputFailure, AFullStandardErrorDoesNotStopTheRun) {
  const RunResult normal = runBinary({crossDat});
  RunOptions o;
  o.stderrPath = "/dev/full";
  const RunResult r = runBinary({crossDat}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, normal.out);
}

}  // namespace
