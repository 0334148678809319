// The pass in the vector extensions of GCC and Clang, for any CPU; on
// x86-64 it stands beside the SSE2 one, for the tests that show its bits.
#include "simd/ops_portable.h"

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {
using simd::Portable;
}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(portableKernels, Portable, 4)

}  // namespace morvanta_pso::internal
