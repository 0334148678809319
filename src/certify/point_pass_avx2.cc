// The point pass on AVX2's four lanes, compiled for AVX2 alone and run only
// where the CPU has it. Its one entry point is all it exports: any inline
// function or template instance it defined for others could be the copy the
// linker keeps for the whole program. The lanes' operations are those of
// the SSE2 pass (no fused multiply-add: -ffp-contract=off), so its bits are
// theirs.
#include <immintrin.h>

#include "certify/cell_bound.h"

namespace morvanta_pso::internal {

namespace {

struct Avx2 {
  typedef __m256d Real;
  struct Test {
    __m256d bits;
  };
  static constexpr int width = 4;
  static Real set(double v) { return _mm256_set1_pd(v); }
  // Ordered, signalling compares, as a > b and a <= b.
  static Test greater(Real a, Real b) { return {_mm256_cmp_pd(a, b, _CMP_GT_OS)}; }
  static Test atMost(Real a, Real b) { return {_mm256_cmp_pd(a, b, _CMP_LE_OS)}; }
  static Test both(Test a, Test b) { return {_mm256_and_pd(a.bits, b.bits)}; }
  static Test either(Test a, Test b) { return {_mm256_or_pd(a.bits, b.bits)}; }
  static Test negate(Test a) {
    return {_mm256_xor_pd(a.bits, _mm256_castsi256_pd(_mm256_set1_epi32(-1)))};
  }
  static Real pick(Test t, Real a, Real b) { return _mm256_blendv_pd(b, a, t.bits); }
  // fabs clears the sign bit.
  static Real magnitude(Real v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  static Real load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Real v) { _mm256_storeu_pd(p, v); }
};

}  // namespace

void avx2PointPass(const CellFrame& frame, const PointBlock& block) {
  boundBlockOn<Avx2>(frame, block);
}

}  // namespace morvanta_pso::internal
