// A module's versions of one job, one an instruction set, widest first and
// the portable one last, and the one its callers take: the widest no wider
// than the chosen target (targets.h) that the CPU runs. Every version of a
// job gives the same bits, so the choice is one of speed alone.
#ifndef MORVANTA_SIMD_REGISTRY_H_
#define MORVANTA_SIMD_REGISTRY_H_

#include <cstddef>
#include <cstring>

#include "simd/targets.h"

namespace morvanta_pso::internal::simd {

// What every version has; a module's entry adds its own entry points:
//   struct Pass : simd::Variant { const Kernels* kernels; };
//   const Pass list[] = {{simd::variantOf(Target::avx2), &avx2Kernels}, ...};
struct Variant {
  Target target;
  const char* name;  // targetName(target)
  bool available() const { return cpuHas(target); }
};

constexpr Variant variantOf(Target target) { return {target, targetName(target)}; }

template <class Entry>
struct Registry {
  const Entry* first;
  std::size_t size;
  const Entry* begin() const { return first; }
  const Entry* end() const { return first + size; }

  // The version of that name, or null where the module has none.
  const Entry* find(const char* name) const {
    for (const Entry& entry : *this) {
      if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
  }

  // A few compares a call: each call sees a test's switch at once.
  const Entry& chosen() const {
    const Target widest = chosenTarget();
    for (const Entry& entry : *this) {
      if (entry.target <= widest && entry.available()) return entry;
    }
    return first[size - 1];
  }
};

template <class Entry, std::size_t n>
constexpr Registry<Entry> registryOf(const Entry (&entries)[n]) {
  return {entries, n};
}

}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_REGISTRY_H_
