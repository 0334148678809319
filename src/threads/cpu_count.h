// How many CPUs this process can keep busy.
#ifndef MORVANTA_CPU_COUNT_H_
#define MORVANTA_CPU_COUNT_H_

#include <string>

namespace morvanta_pso::internal {

// The CPUs the process may run on (its affinity mask, so taskset and
// cpusets count), reduced to a cgroup's CPU quota where one is set. At
// least 1.
int usableCpus();

// The CPUs a cgroup quota allows, from the text of a cpu.max file
// ("max 100000", "150000 100000"): the quota over the period, rounded up;
// 0 where there is no limit or the text is not understood.
int cpusOfQuota(const std::string& cpuMax);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CPU_COUNT_H_
