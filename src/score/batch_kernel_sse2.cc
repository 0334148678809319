// The pass with SSE2, which every x86-64 CPU has: two lanes an instruction.
#include "simd/ops_sse2.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {
using simd::Sse2;
}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(sse2Kernels, Sse2, 4)

}  // namespace morvanta_pso::internal
