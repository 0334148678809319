#include "run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string scratchPath(const std::string& name) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/morvanta_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    static std::string made = pattern;
    std::atexit([] { rmdir(made.c_str()); });
    return made;
  }();
  return dir + "/" + name;
}

namespace {

// In a cross build the program runs in the emulator that runs the tests,
// MORVANTA_EMULATOR (its words apart by blanks), which is qemu-user.
#ifdef MORVANTA_EMULATOR
const std::string emulator = MORVANTA_EMULATOR;
#else
const std::string emulator;
#endif

std::vector<std::string> emulatorWords() {
  std::vector<std::string> words;
  std::istringstream in(emulator);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("MORVANTA_", 0) != 0) env.push_back(s);
  }
  std::string preload = "LD_PRELOAD=" MORVANTA_FIXED_TIME_LIB;
  for (const std::string& lib : options.preload) preload += ":" + lib;
  // qemu-user sets QEMU_SET_ENV's variables for the program alone: the
  // emulator's own loader would try the target's libraries of an
  // LD_PRELOAD and complain on the program's stderr.
  env.push_back(emulator.empty() ? preload : "QEMU_SET_ENV=" + preload);
  env.push_back("MORVANTA_FIXED_TIME=" + std::to_string(options.fixedTime));
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A child that writes `data` to `fd`, or to `path` once someone opens it for
// reading, and then closes it or, when `keepOpen`, waits with it open; it is
// killed once the program ends.
pid_t startWriter(int fd, const std::string& path, const std::string& data, bool keepOpen) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (fd < 0) fd = open(path.c_str(), O_WRONLY);
  if (fd >= 0) writeAll(fd, data);
  while (keepOpen) pause();
  _exit(0);
}

void redirect(int fd, const std::string& path, int flags) {
  const int opened = open(path.c_str(), flags, 0600);
  if (opened < 0) _exit(126);
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

// Waits for `pid`, killing it once `timeoutSeconds` have passed, and sends
// it `onText`'s signal once the file `errPath` holds its text. Returns the
// status in RunResult's convention.
int waitWithTimeout(pid_t pid, int timeoutSeconds, const SignalOnText& onText,
                    const std::string& errPath) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool signalDue = !onText.text.empty();
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      break;
    }
    if (signalDue && readFile(errPath).find(onText.text) != std::string::npos) {
      kill(pid, onText.signal);
      signalDue = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The command line, environment and descriptors of one run, made before the
// fork so that the child only has to put them in place.
struct Child {
  std::string dir;  // the run's own temporary directory
  std::string outPath;
  std::string errPath;
  std::vector<std::string> argStrings;
  std::vector<std::string> env;
  int stdinPipe[2] = {-1, -1};
  int stdoutPipe[2] = {-1, -1};
};

Child prepareChild(const std::vector<std::string>& args, const RunOptions& options) {
  Child c;
  char dir[] = "/tmp/morvanta_run_XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  c.dir = dir;
  c.outPath = options.stdoutPath.empty() ? c.dir + "/out" : options.stdoutPath;
  c.errPath = options.stderrPath.empty() ? c.dir + "/err" : options.stderrPath;
  c.argStrings = emulatorWords();
  c.argStrings.push_back(MORVANTA_BINARY);
  c.argStrings.insert(c.argStrings.end(), args.begin(), args.end());
  c.env = childEnvironment(options);
  if (options.stdinFromPipe && pipe(c.stdinPipe) != 0) throw std::runtime_error("pipe failed");
  if (options.stdoutToClosedPipe) {
    if (pipe(c.stdoutPipe) != 0) throw std::runtime_error("pipe failed");
    close(c.stdoutPipe[0]);  // before the fork, so no process holds a read end
  }
  return c;
}

// In the forked child: the descriptors and limits, then the program.
[[noreturn]] void execChild(Child& c, const RunOptions& options) {
  std::vector<char*> argv, envp;
  for (std::string& a : c.argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : c.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (options.stdinFromPipe) {
    dup2(c.stdinPipe[0], 0);
    close(c.stdinPipe[0]);
    close(c.stdinPipe[1]);
  } else {
    redirect(0, options.stdinPath, O_RDONLY);
  }
  if (options.stdoutClosed) {
    close(1);
  } else if (options.stdoutToClosedPipe) {
    dup2(c.stdoutPipe[1], 1);
    close(c.stdoutPipe[1]);
  } else {
    redirect(1, c.outPath, O_WRONLY | O_CREAT | O_TRUNC);
  }
  redirect(2, c.errPath, O_WRONLY | O_CREAT | O_TRUNC);
  if (options.addressSpaceLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                       static_cast<rlim_t>(options.addressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  // A test runner may ignore SIGPIPE; the program must meet the default.
  signal(SIGPIPE, SIG_DFL);
  if (options.childSetup) options.childSetup();
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// In the parent: feeds the child's input, waits for it, and collects what
// it wrote.
RunResult collectChild(pid_t pid, Child& c, const RunOptions& options) {
  std::vector<pid_t> writers;
  if (options.stdinFromPipe) {
    close(c.stdinPipe[0]);
    writers.push_back(startWriter(c.stdinPipe[1], "", options.stdinData, options.keepWriterOpen));
    close(c.stdinPipe[1]);
  }
  if (options.stdoutToClosedPipe) close(c.stdoutPipe[1]);
  if (!options.fifoPath.empty()) {
    writers.push_back(
        startWriter(-1, options.fifoPath, options.fifoData, options.keepWriterOpen));
  }

  RunResult r;
  r.status = waitWithTimeout(pid, options.timeoutSeconds, options.signalWhenStderrHas, c.errPath);
  for (pid_t w : writers) {
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
  }
  const bool outCaptured = options.stdoutPath.empty() && !options.stdoutClosed &&
                           !options.stdoutToClosedPipe;
  r.out = outCaptured ? readFile(c.outPath) : "";
  r.err = options.stderrPath.empty() ? readFile(c.errPath) : "";
  unlink((c.dir + "/out").c_str());
  unlink((c.dir + "/err").c_str());
  rmdir(c.dir.c_str());
  return r;
}

}  // namespace

void refuseSetup(const char* what) {
  const std::string reason = std::string(what) + ": " + std::strerror(errno) + "\n";
  static_cast<void>(write(2, reason.data(), reason.size()));
  _exit(setupRefused);
}

RunResult runBinary(const std::vector<std::string>& args, const RunOptions& options) {
  Child child = prepareChild(args, options);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(child, options);
  return collectChild(pid, child, options);
}

RunResult runBinary(const std::vector<std::string>& args, long long fixedTime,
                     const std::string& stdoutPath) {
  RunOptions options;
  options.fixedTime = fixedTime;
  options.stdoutPath = stdoutPath;
  return runBinary(args, options);
}
