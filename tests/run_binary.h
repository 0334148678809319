// Runs the built program as a child process and collects what it wrote.
#ifndef MORVANTA_TESTS_RUN_BINARY_H_
#define MORVANTA_TESTS_RUN_BINARY_H_

#include <csignal>
#include <functional>
#include <string>
#include <vector>

// The second the child's clock is pinned to unless a test asks for another.
constexpr long long fixedClock = 1767225600;

// A signal for the child once its stderr holds `text`.
struct SignalOnText {
  std::string text;  // empty: no signal
  int signal = SIGTERM;
};

struct RunResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// How the child is set up. The defaults give the plain run: stdin from
// /dev/null, stdout and stderr captured, no limits.
struct RunOptions {
  long long fixedTime = fixedClock;
  std::string stdinPath = "/dev/null";
  bool stdinFromPipe = false;  // stdin a pipe fed with stdinData instead
  std::string stdinData;
  std::string stdoutPath;  // stdout goes here when given, else it is captured
  std::string stderrPath;  // the same for stderr
  bool stdoutToClosedPipe = false;  // stdout a pipe nobody reads
  bool stdoutClosed = false;        // no descriptor 1 at all
  // A writer opens this path (a FIFO) and writes fifoData into it.
  std::string fifoPath;
  std::string fifoData;
  bool keepWriterOpen = false;       // the writers of stdinData and fifoData never close
  long long addressSpaceLimit = 0;   // RLIMIT_AS in bytes; 0 leaves it alone
  std::vector<std::string> preload;  // libraries preloaded after the clock
  std::vector<std::string> env;      // extra NAME=value entries
  int timeoutSeconds = 120;          // then the child is killed (status 137)
  SignalOnText signalWhenStderrHas;  // stderr is polled for the text
  // Run in the child last before exec, once its descriptors, limits and
  // SIGPIPE are in place: a test's own set-up of the process.
  std::function<void()> childSetup;
};

RunResult runBinary(const std::vector<std::string>& args, const RunOptions& options);

// Runs the program with `args` under the fixed clock `fixedTime`. Standard
// output goes to `stdoutPath` when it is given, else it is captured.
RunResult runBinary(const std::vector<std::string>& args, long long fixedTime = fixedClock,
                     const std::string& stdoutPath = "");

// The status a RunOptions::childSetup ends the child with, by refuseSetup,
// when the system does not allow what it sets up; its reason is on stderr.
constexpr int setupRefused = 123;

// In a childSetup: writes `what` and errno's reason to stderr and ends the
// child with setupRefused.
[[noreturn]] void refuseSetup(const char* what);

// A path for a test's own file, in a directory of this test process's own, so
// that test runs side by side do not meet. The directory goes at exit when
// the tests have removed their files.
std::string scratchPath(const std::string& name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

#endif  // MORVANTA_TESTS_RUN_BINARY_H_
