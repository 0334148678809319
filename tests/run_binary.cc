#include "run_binary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

RunResult runBinary(const std::vector<std::string>& args, long long fixedTime,
                     const std::string& stdoutPath) {
  char dir[] = "/tmp/morvanta_run_XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string outPath = stdoutPath.empty() ? std::string(dir) + "/out" : stdoutPath;
  const std::string errPath = std::string(dir) + "/err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("MORVANTA_FIXED_TIME=", 0) != 0) env.push_back(s);
  }
  env.push_back("LD_PRELOAD=" MORVANTA_FIXED_TIME_LIB);
  env.push_back("MORVANTA_FIXED_TIME=" + std::to_string(fixedTime));

  std::vector<std::string> argStrings = {MORVANTA_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  if (posix_spawn(&pid, MORVANTA_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("posix_spawn failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  int raw = 0;
  waitpid(pid, &raw, 0);

  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = stdoutPath.empty() ? readFile(outPath) : "";
  r.err = readFile(errPath);
  if (stdoutPath.empty()) unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return r;
}
