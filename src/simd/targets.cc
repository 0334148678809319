/*
 * Asks the CPU once what it runs, keeps the answer as a bit mask, and finds the widest target from
 * that mask. An atomic override, while set, takes that target's place.
 */
#include "simd/targets.h"

#include <atomic>

namespace morvanta_pso::internal::simd {

namespace {

// The targets this CPU runs, one bit each.
unsigned cpuTargets() {
  unsigned bits = 1u << static_cast<int>(Target::portable);
#if MORVANTA_SIMD_X86
  bits |= 1u << static_cast<int>(Target::sse2);
  if (__builtin_cpu_supports("avx2")) bits |= 1u << static_cast<int>(Target::avx2);
  // With avx512f but no avx512dq, the avx512 bit stays clear.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
    bits |= 1u << static_cast<int>(Target::avx512);
  }
#endif
  return bits;
}

unsigned supported() {
  static const unsigned bits = cpuTargets();
  return bits;
}

Target widestOnCpu() {
  for (Target t : {Target::avx512, Target::avx2, Target::sse2}) {
    if (cpuHas(t)) return t;
  }
  return Target::portable;
}

// What a test set; none set, the widest.
constexpr int unset = -1;
std::atomic<int> chosen{unset};

}  // namespace

// Portable and sse2 alone give 0b11; shifted by 2 for avx2, that leaves 0.
bool cpuHas(Target target) { return (supported() >> static_cast<int>(target)) & 1u; }

Target chosenTarget() {
  const int set = chosen.load(std::memory_order_acquire);
  // Returned even if the CPU lacks it, so Registry::chosen() also checks available().
  if (set != unset) return static_cast<Target>(set);
  static const Target widest = widestOnCpu();
  return widest;
}

void setChosenTargetForTest(std::optional<Target> target) {
  chosen.store(target ? static_cast<int>(*target) : unset, std::memory_order_release);
}

}  // namespace morvanta_pso::internal::simd
