/*
 * Ties each instruction set to its scoring kernels, and turns a forced pass into the process's
 * chosen SIMD target.
 */
#include "score/passes.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

using simd::Target;
using simd::variantOf;

// The portable row stands outside the #if, so the table is never empty.
const Pass registry[] = {
#if MORVANTA_SIMD_X86
    {variantOf(Target::avx512), &avx512Kernels},
    {variantOf(Target::avx2), &avx2Kernels},
    {variantOf(Target::sse2), &sse2Kernels},
#endif
    {variantOf(Target::portable), &portableKernels},
};

}  // namespace

simd::Registry<Pass> passes() { return simd::registryOf(registry); }

// Only the target is handed on, not the pointer; activePass() still looks its pass up in the
// registry.
void setActivePass(const Pass* pass) {
  simd::setChosenTargetForTest(pass != nullptr ? std::optional<simd::Target>(pass->target)
                                               : std::nullopt);
}

}  // namespace morvanta_pso::internal
