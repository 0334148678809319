/*
 * Checks cpusOfQuota() on whole, fractional, unlimited and malformed quotas, and the lower bound
 * of usableCpus().
 */
#include "threads/cpu_count.h"

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

TEST(CpuCount, QuotaTextGivesCpusRoundedUp) {
  // 150000 over 100000 is 1.5 CPUs and must give 2.
  const struct {
    const char* text;
    int cpus;
  } cases[] = {
      {"max 100000\n", 0},    {"200000 100000\n", 2}, {"150000 100000\n", 2},
      {"50000 100000\n", 1},  {"100000 100000", 1},   {"", 0},
      {"garbage", 0},         {"-5 100000", 0},       {"100000 0", 0},
      {"12x 100000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cpusOfQuota(c.text), c.cpus) << '"' << c.text << '"';
  EXPECT_GE(usableCpus(), 1);
}

}  // namespace

}  // namespace morvanta_pso::internal
