#include "simd/registry.h"

#include <optional>

#include <gtest/gtest.h>

#include "certify/cell_bound.h"
#include "score/passes.h"
#include "simd/targets.h"

namespace morvanta_pso::internal::simd {

namespace {

constexpr Target everyTarget[] = {Target::portable, Target::sse2, Target::avx2, Target::avx512};

// Goes back to the widest target when a test ends, failed or not.
struct ChosenTargetReset {
  ~ChosenTargetReset() { setChosenTargetForTest(std::nullopt); }
};

// The widest target no wider than `t` that the CPU has.
Target widestUpTo(Target t) {
  Target widest = Target::portable;
  for (const Target each : everyTarget) {
    if (each <= t && cpuHas(each)) widest = each;
  }
  return widest;
}

struct Job : Variant {
  int id;
};

// A module with no AVX2 version: a test's AVX2 takes its SSE2 one.
const Job jobs[] = {
    {variantOf(Target::avx512), 512},
    {variantOf(Target::sse2), 2},
    {variantOf(Target::portable), 0},
};

TEST(Targets, EveryCpuHasThePortableOneAndTheChosenOneIsTheWidestItHas) {
  EXPECT_TRUE(cpuHas(Target::portable));
  EXPECT_EQ(chosenTarget(), widestUpTo(Target::avx512));
#if !MORVANTA_SIMD_X86
  EXPECT_EQ(chosenTarget(), Target::portable);
#endif
}

// The switch, for every target, and back; a target the CPU lacks leaves
// each module at the widest it has below.
TEST(Registry, TakesTheWidestVersionNoWiderThanTheSwitchAndGoesBack) {
  const ChosenTargetReset reset;
  const Registry<Job> registry = registryOf(jobs);
  const Job& widest = registry.chosen();
  EXPECT_TRUE(widest.available());
  for (const Target t : everyTarget) {
    SCOPED_TRACE(targetName(t));
    setChosenTargetForTest(t);
    EXPECT_EQ(chosenTarget(), t);
    const Job& got = registry.chosen();
    const int want = widestUpTo(t) == Target::avx512 ? 512
                     : widestUpTo(t) >= Target::sse2 ? 2
                                                     : 0;
    EXPECT_EQ(got.id, want);
  }
  setChosenTargetForTest(std::nullopt);
  EXPECT_EQ(&registry.chosen(), &widest);
  EXPECT_EQ(registry.find("sse2"), &jobs[1]);
  EXPECT_EQ(registry.find("avx2"), nullptr);
}

// One switch picks the instruction set of the scorer and of the certified
// search's point pass at once.
TEST(Registry, OneSwitchReachesEveryModule) {
  const ChosenTargetReset reset;
  for (const Pass& pass : passes()) {
    if (!pass.available()) continue;
    SCOPED_TRACE(pass.name);
    setActivePass(&pass);
    EXPECT_EQ(&activePass(), &pass);
    const PointPass& point = pointPasses().chosen();
    EXPECT_LE(point.target, pass.target);
    for (const PointPass& other : pointPasses()) {
      if (other.available() && other.target <= pass.target) {
        EXPECT_GE(point.target, other.target) << other.name;
      }
    }
  }
  setActivePass(nullptr);
  EXPECT_EQ(activePass().target, chosenTarget());
  EXPECT_EQ(pointPasses().begin()->available(), &pointPasses().chosen() == pointPasses().begin());
}

}  // namespace

}  // namespace morvanta_pso::internal::simd
