// Runs the built program as a child process and collects what it wrote.
#ifndef MORVANTA_TESTS_RUN_BINARY_H_
#define MORVANTA_TESTS_RUN_BINARY_H_

#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the program with `args` under the fixed clock `fixedTime`. Standard
// output goes to `stdoutPath` when it is given, else it is captured.
RunResult runBinary(const std::vector<std::string>& args, long long fixedTime = 1767225600,
                     const std::string& stdoutPath = "");

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

#endif  // MORVANTA_TESTS_RUN_BINARY_H_
