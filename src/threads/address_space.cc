#include "threads/address_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace morvanta_pso::internal {

std::uint64_t addressSpaceLeft() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  // The first number of statm is the pages mapped. Where it cannot be read,
  // nothing is taken to be left.
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  const bool read = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
  if (statm != nullptr) std::fclose(statm);
  if (!read) return 0;
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return mapped < limit.rlim_cur ? limit.rlim_cur - mapped : 0;
}

}  // namespace morvanta_pso::internal
