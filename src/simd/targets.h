// The instruction sets this build has code for, which of them the CPU runs,
// and the one every module's code is chosen by: the widest the CPU has,
// unless a test or a benchmark picks another for all of them at once.
#ifndef MORVANTA_SIMD_TARGETS_H_
#define MORVANTA_SIMD_TARGETS_H_

#include <optional>

// The x86 code exists only in an x86-64 build (cmake/kernels.cmake asks the
// compiler the same question before it adds the x86 files and their flags).
#if defined(__x86_64__)
#define MORVANTA_SIMD_X86 1
#else
#define MORVANTA_SIMD_X86 0
#endif

namespace morvanta_pso::internal::simd {

// Narrowest first: a target runs on every CPU that runs a wider one.
enum class Target : int { portable, sse2, avx2, avx512 };

constexpr const char* targetName(Target target) {
  switch (target) {
    case Target::portable: return "portable";
    case Target::sse2: return "sse2";
    case Target::avx2: return "avx2";
    case Target::avx512: return "avx512";
  }
  return "?";
}

// Whether this build has code for `target` and this CPU can run it.
bool cpuHas(Target target);

// The widest target a module may take: the widest this CPU has, or the one
// a test set.
Target chosenTarget();

// For tests and benchmarks: every module takes its widest code no wider
// than `target` that the CPU runs; nullopt goes back to the widest.
void setChosenTargetForTest(std::optional<Target> target);

}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_TARGETS_H_
