#include "threads/thread_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace morvanta_pso::internal {
namespace {

// A machine: the time of a job on t threads.
using Machine = std::function<double(int threads)>;

struct JobRun {
  double total = 0;    // the time of all jobs
  int usualLast = 0;   // the count most of the last 50 jobs ran on
};

JobRun runJobs(int most, int jobs, const Machine& machine) {
  ThreadChoice choice(most);
  JobRun run;
  std::map<int, int> last;
  for (int j = 0; j < jobs; ++j) {
    const int t = choice.next();
    EXPECT_GE(t, 1);
    EXPECT_LE(t, std::max(most, 1));
    const double seconds = machine(t);
    run.total += seconds;
    if (j >= jobs - 50) ++last[t];
    choice.took(seconds);
  }
  for (const auto& [t, n] : last) {
    if (run.usualLast == 0 || n > last[run.usualLast]) run.usualLast = t;
  }
  return run;
}

double bestFixed(int most, int jobs, const Machine& machine) {
  double best = std::numeric_limits<double>::infinity();
  for (int t = 1; t <= most; ++t) best = std::min(best, jobs * machine(t));
  return best;
}

// Over a search's 200 jobs, the choice costs little more than the best
// fixed count would have, on a quiet machine and on busy ones, and ends
// near that count.
TEST(ThreadChoice, CostsLittleMoreThanTheBestCountOnEveryMachine) {
  const struct {
    const char* name;
    int most;
    Machine machine;
    double within;  // the total over the best fixed count's, at most
    int fewest, most_;  // where the usual count of the last jobs lies
  } machines[] = {
      {"quiet: every thread pays", 15, [](int t) { return 1.0 / t + 0.002; }, 1.08, 15, 15},
      {"half the CPUs taken: 4 threads do best", 15,
       [](int t) { return 1.0 / std::min(t, 4) + 0.02 * std::max(0, t - 4); }, 1.15, 3, 4},
      {"every CPU taken: one thread does best", 15, [](int t) { return 1.0 + 0.03 * (t - 1); },
       1.1, 1, 3},
      {"threads cost nothing and gain nothing", 8, [](int) { return 1.0; }, 1.01, 1, 8},
      {"one thread only", 1, [](int) { return 1.0; }, 1.0, 1, 1},
  };
  for (const auto& m : machines) {
    SCOPED_TRACE(m.name);
    const JobRun run = runJobs(m.most, 200, m.machine);
    EXPECT_LE(run.total, m.within * bestFixed(m.most, 200, m.machine));
    EXPECT_GE(run.usualLast, m.fewest);
    EXPECT_LE(run.usualLast, m.most_);
  }
}

// The machine changes in the middle of a run: the choice follows it down
// when its CPUs are taken and back up when they are freed.
TEST(ThreadChoice, FollowsTheMachineAsItChanges) {
  int job = 0;
  const Machine changing = [&job](int t) {
    const bool busy = job >= 100 && job < 300;
    return busy ? 1.0 + 0.3 * (t - 1) : 1.0 / t;
  };
  ThreadChoice choice(16);
  int atBusyEnd = 0;
  for (; job < 500; ++job) {
    if (job == 299) atBusyEnd = choice.next();
    choice.took(changing(choice.next()));
  }
  EXPECT_LE(atBusyEnd, 2);
  EXPECT_EQ(choice.next(), 16);
}

// The first job's time (cold caches, the pages of a first touch) moves
// nothing, however long it took.
TEST(ThreadChoice, TheFirstJobCountsNot) {
  ThreadChoice choice(8);
  choice.took(1e9);
  for (int j = 0; j < ThreadChoice::firstInterval; ++j) {
    EXPECT_EQ(choice.next(), 8);
    choice.took(1.0 / 8);
  }
  EXPECT_EQ(choice.next(), 4);  // a trial of fewer, which loses
  for (int j = 0; j < ThreadChoice::trialJobs; ++j) choice.took(1.0 / 4);
  EXPECT_EQ(choice.next(), 8);
}

}  // namespace
}  // namespace morvanta_pso::internal
