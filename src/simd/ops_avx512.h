// The scorer's lane operations (ops_portable.h) with AVX-512: eight lanes
// an instruction, with masks of a bit a lane. Only for files compiled for
// AVX-512F and DQ (and without FMA), whose code runs only where the CPU has
// both.
#ifndef MORVANTA_SIMD_OPS_AVX512_H_
#define MORVANTA_SIMD_OPS_AVX512_H_

#if !defined(__AVX512F__) || !defined(__AVX512DQ__)
#error "for files compiled with -mavx512f -mavx512dq (cmake/kernels.cmake)"
#endif

#include <immintrin.h>

namespace morvanta_pso::internal::simd {
namespace {

struct Avx512 {
  static constexpr int width = 8;
  typedef __m512d Real;
  typedef __mmask8 Mask;
  typedef __m512i Count;

  static Real set(double v) { return _mm512_set1_pd(v); }
  static Real load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, Real v) { _mm512_storeu_pd(p, v); }
  static Count loadCount(const long long* p) { return _mm512_loadu_si512(p); }
  static void storeCount(long long* p, Count v) { _mm512_storeu_si512(p, v); }
  static Real sub(Real a, Real b) { return _mm512_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm512_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm512_mul_pd(a, b); }

  // VRANGEPD with imm8 0b1010: the smaller magnitude, sign cleared; equal
  // magnitudes have one value.
  static Real nearerAbs(Real d1, Real d2) { return _mm512_range_pd(d2, d1, 0x0A); }
  // The second compare under the first's mask: both, in one instruction.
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
}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_OPS_AVX512_H_
