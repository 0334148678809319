// The pass with AVX-512: all eight lanes in one instruction. This file alone
// is compiled for AVX-512F and DQ (and without FMA), and runs only where the
// CPU has both.
#include "simd/ops_avx512.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {
using simd::Avx512;
}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(avx512Kernels, Avx512, 2)

}  // namespace morvanta_pso::internal
