// The point pass on AVX2's four lanes, compiled for AVX2 alone and run only
// where the CPU has it. Its one entry point is all it exports: any inline
// function or template instance it defined for others could be the copy the
// linker keeps for the whole program. The lanes' operations are the IEEE
// ones of the SSE2 pass (no fused multiply-add: -ffp-contract=off), so its
// bits are theirs.
#include "simd/ops_avx2.h"

#include "certify/cell_bound.h"

namespace morvanta_pso::internal {

namespace {

// The scorer's AVX2 operations, and a mask's lanes as bits.
struct Avx2Bound : simd::Avx2 {
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  // The choices of ChoiceOps: min and max take the second operand when
  // the two compare equal or either is NaN.
  static constexpr bool choosesByMinMax = true;
  static Real lesserOf(Real a, Real b) { return _mm256_min_pd(b, a); }
  static Real greaterOf(Real a, Real b) { return _mm256_max_pd(b, a); }
};

}  // namespace

void avx2PointPass(const CellFrame& frame, const PointBlock& block) {
  boundBlockOn<Avx2Bound>(frame, block);
}

}  // namespace morvanta_pso::internal
