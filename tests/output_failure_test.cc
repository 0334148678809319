// Output that cannot be delivered: the result is never reported as written
// when it was not, a vanished reader ends the program like any Unix filter,
// and stderr is best effort.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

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

// The parent ignored SIGPIPE, which the program then sees as ignored.
RunOptions closedPipeWithSigpipeIgnored() {
  RunOptions o = with(&RunOptions::stdoutToClosedPipe, true);
  o.childSetup = [] { std::signal(SIGPIPE, SIG_IGN); };
  return o;
}

// Standard output a file that may grow to only a few bytes more, by a file
// size limit whose signal is ignored. Standard error stays well below it.
RunOptions fileSizeLimitReached(const std::string& path) {
  RunOptions o = with(&RunOptions::stdoutPath, path);
  o.childSetup = [] {
    const off_t limit = 1 << 20;
    if (ftruncate(1, limit - 8) != 0 || lseek(1, 0, SEEK_END) < 0) refuseSetup("filling stdout");
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) refuseSetup("setrlimit(RLIMIT_FSIZE)");
  };
  return o;
}

// Standard output a file on a disk of one page, filled so that only a few
// bytes still fit: the first write of the result goes through in part.
// The disk is a tmpfs mounted on `dir` in a mount namespace of the child's
// own.
RunOptions diskFillingUp(const std::string& dir) {
  RunOptions o;
  o.childSetup = [dir] {
    if (unshare(CLONE_NEWNS) != 0) refuseSetup("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refuseSetup("making / private (in a chroot, / must be a mount point)");
    }
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0) refuseSetup("mounting a tmpfs");
    const int fd = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string fill(4096 - 5, 'x');
    if (fd < 0 || write(fd, fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
      refuseSetup("filling the tmpfs");
    }
    dup2(fd, 1);
    close(fd);
  };
  return o;
}

// Standard output a non-blocking pipe that is full and whose read end stays
// open (the program itself holds it, and nobody reads).
RunOptions fullNonBlockingPipe() {
  RunOptions o;
  o.childSetup = [] {
    int p[2];
    if (pipe(p) != 0) refuseSetup("pipe");
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    while (write(p[1], "x", 1) == 1) {
    }
    if (errno != EAGAIN) refuseSetup("filling the pipe");
    dup2(p[1], 1);
    close(p[1]);
  };
  return o;
}

// Standard error a pipe whose reader went away.
RunOptions stderrToClosedPipe() {
  RunOptions o;
  o.childSetup = [] {
    int p[2];
    if (pipe(p) != 0) refuseSetup("pipe");
    close(p[0]);
    dup2(p[1], 2);
    close(p[1]);
  };
  return o;
}

// Standard output that takes no bytes, or no more bytes, fails the run with
// the system's reason, on a line of its own after the progress and the
// summary. A set-up the system does not allow skips its row.
TEST(OutputFailure, StandardOutputThatCannotBeWrittenIsAFailure) {
  const std::string limitedFile = scratchPath("size_limited.out");
  const std::string smallDisk = scratchPath("small_disk");
  ASSERT_EQ(mkdir(smallDisk.c_str(), 0700), 0);
  const struct {
    const char* name;
    RunOptions options;
    int status;
    std::string errEnd;
  } cases[] = {
      {"a full disk", with(&RunOptions::stdoutPath, "/dev/full"), 255,
       "\nCan't write to standard output: No space left on device\n"},
      {"a disk that fills up", diskFillingUp(smallDisk), 255,
       "\nCan't write to standard output: No space left on device\n"},
      {"no descriptor 1 at all", with(&RunOptions::stdoutClosed, true), 255,
       "\nCan't write to standard output: Bad file descriptor\n"},
      {"a closed pipe, SIGPIPE ignored by the parent", closedPipeWithSigpipeIgnored(), 255,
       "\nCan't write to standard output: Broken pipe\n"},
      {"the file size limit, SIGXFSZ ignored", fileSizeLimitReached(limitedFile), 255,
       "\nCan't write to standard output: File too large\n"},
      {"a full non-blocking pipe", fullNonBlockingPipe(), 255,
       "\nCan't write to standard output: Resource temporarily unavailable\n"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    const RunResult r = runBinary({crossDat}, c.options);
    if (r.status == setupRefused) {
      skipped += std::string(c.name) + " (" + lastLine(r.err) + ") ";
      continue;
    }
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(endsWith(r.err, c.errEnd)) << c.name << ": stderr ends " << visible(lastLine(r.err));
  }
  std::remove(limitedFile.c_str());
  rmdir(smallDisk.c_str());
  if (!skipped.empty()) GTEST_SKIP() << "not allowed here: " << skipped;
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
TEST(OutputFailure, StandardErrorThatCannotBeWrittenDoesNotStopTheRun) {
  const RunResult normal = runBinary({crossDat});
  ASSERT_EQ(normal.status, 0);
  const struct {
    const char* name;
    RunOptions options;
  } cases[] = {
      {"a full disk", with(&RunOptions::stderrPath, "/dev/full")},
      {"a closed pipe", stderrToClosedPipe()},
  };
  for (const auto& c : cases) {
    const RunResult r = runBinary({crossDat}, c.options);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, normal.out) << c.name;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
