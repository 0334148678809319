// The pass with AVX-512: all eight lanes in one instruction. This file alone
// is compiled for AVX-512F and DQ (and without FMA), and runs only where the
// CPU has both.
#include <immintrin.h>

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

struct Avx512 {
  static constexpr int width = 8;
  typedef __m512d Real;
  typedef __mmask8 Mask;
  typedef __m512i Count;
  static Real set(double v) { return _mm512_set1_pd(v); }
  static Real load(const double* p) { return _mm512_loadu_pd(p); }
  static Count loadCount(const long long* p) { return _mm512_loadu_si512(p); }
  static void store(double* p, Real v) { _mm512_storeu_pd(p, v); }
  static void storeCount(long long* p, Count v) { _mm512_storeu_si512(p, v); }
  static Real sub(Real a, Real b) { return _mm512_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm512_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm512_mul_pd(a, b); }
  // VRANGEPD with imm8 0b1010: the smaller magnitude, sign cleared; equal
  // magnitudes have one value.
  static Real nearerAbs(Real d1, Real d2) { return _mm512_range_pd(d2, d1, 0x0A); }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(nearer, limit, _CMP_LE_OQ), q, radiusLimit,
                                   _CMP_LE_OQ);
  }
  // The masked add leaves an outlier's lane as it is, in one operation.
  static constexpr bool maskedAdd = true;
  static Real inlierTerm(Real nearer, Mask in) { return _mm512_maskz_mov_pd(in, nearer); }
  static Real addInlier(Real sum, Real nearer, Mask in) {
    return _mm512_mask_add_pd(sum, in, sum, nearer);
  }
  static Count countInlier(Count c, Mask in) {
    return _mm512_mask_add_epi64(c, in, c, _mm512_set1_epi64(1));
  }
};

}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(avx512Kernels, Avx512, 2)

}  // namespace morvanta_pso::internal
