/*
 * Probes the CPU against a list of passes and keeps the chosen one in a single atomic pointer. The
 * first activePass call fills that pointer unless setActivePass already has, and later calls only
 * load it.
 */
#include "score/passes.h"

#include <atomic>
#include <cstring>

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

bool always() { return true; }

// The x86 passes exist only in an x86-64 build (cmake/kernels.cmake asks the
// compiler the same question).
#if defined(__x86_64__)
bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#endif

// Order decides the choice: widestAvailable stops at the first entry whose probe succeeds, so on
// x86-64 sse2 ends the search before portable.
const Pass registry[] = {
#if defined(__x86_64__)
    {"avx512", cpuHasAvx512, &avx512Kernels},
    {"avx2", cpuHasAvx2, &avx2Kernels},
    {"sse2", always, &sse2Kernels},
#endif
    {"portable", always, &portableKernels},
};

const Pass* widestAvailable() {
  for (const Pass& pass : registry) {
    if (pass.available()) return &pass;
  }
  return &registry[sizeof registry / sizeof registry[0] - 1];
}

std::atomic<const Pass*> active{nullptr};

}  // namespace

PassList passes() { return {registry, sizeof registry / sizeof registry[0]}; }

// Matches on the name alone without asking available(), so the pass returned may be one this CPU
// cannot run.
const Pass* findPass(const char* name) {
  for (const Pass& pass : registry) {
    if (std::strcmp(pass.name, name) == 0) return &pass;
  }
  return nullptr;
}

const Pass& activePass() {
  const Pass* pass = active.load(std::memory_order_acquire);
  if (pass == nullptr) {
    // Threads that race here find the same pass.
    pass = widestAvailable();
    active.store(pass, std::memory_order_release);
  }
  return *pass;
}

void setActivePass(const Pass* pass) {
  active.store(pass != nullptr ? pass : widestAvailable(), std::memory_order_release);
}

}  // namespace morvanta_pso::internal
