// The pass with AVX2: four lanes an instruction. This file alone is
// compiled for AVX2 (and without FMA), and runs only where the CPU has it.
#include "simd/ops_avx2.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {
using simd::Avx2;
}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(avx2Kernels, Avx2, 2)

}  // namespace morvanta_pso::internal
