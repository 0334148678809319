#include "threads/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace morvanta_pso::internal {

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tightest quota of the process's cgroup and of every cgroup above it
// (cgroup v2: "0::/path" in /proc/self/cgroup); 0 where none is set.
int cgroupCpus() {
  std::istringstream lines(fileText("/proc/self/cgroup"));
  std::string line;
  std::string path;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  // The root cgroup is "/", the directory the walk below ends on anyway.
  if (path == "/") path.clear();
  int tightest = 0;
  for (;;) {
    const int cpus = cpusOfQuota(fileText("/sys/fs/cgroup" + path + "/cpu.max"));
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    const std::size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) break;
    path.erase(slash);
  }
  return tightest;
}

}  // namespace

int cpusOfQuota(const std::string& cpuMax) {
  std::istringstream in(cpuMax);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
  long long q = 0;
  try {
    std::size_t used = 0;
    q = std::stoll(quota, &used);
    if (used != quota.size() || q <= 0) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  return static_cast<int>(std::min<long long>((q + period - 1) / period, 1 << 20));
}

int usableCpus() {
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  const int quota = cgroupCpus();
  if (quota > 0) cpus = std::min(cpus, quota);
  return cpus;
}

}  // namespace morvanta_pso::internal
