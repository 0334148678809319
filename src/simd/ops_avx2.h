// The lane operations (ops_portable.h) with AVX2: four lanes an
// instruction. Only for files compiled for AVX2 (and without FMA), whose
// code runs only where the CPU has it.
#ifndef MORVANTA_SIMD_OPS_AVX2_H_
#define MORVANTA_SIMD_OPS_AVX2_H_

#if !defined(__AVX2__)
#error "for files compiled with -mavx2 (cmake/kernels.cmake)"
#endif

#include <immintrin.h>

namespace morvanta_pso::internal::simd {
namespace {

struct Avx2 {
  static constexpr int width = 4;
  typedef __m256d Real;
  typedef __m256d Mask;
  typedef __m256i Count;

  static Real set(double v) { return _mm256_set1_pd(v); }
  static Real load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Real v) { _mm256_storeu_pd(p, v); }
  static Count loadCount(const long long* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void storeCount(long long* p, Count v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Real sub(Real a, Real b) { return _mm256_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm256_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm256_mul_pd(a, b); }

  // Ordered compares, as a > b and a <= b are.
  static Mask greater(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
  static Mask atMost(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
  static Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Mask either(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  static Mask negate(Mask a) {
    return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi32(-1)));
  }
  static Real pick(Mask t, Real a, Real b) { return _mm256_blendv_pd(b, a, t); }
  // fabs clears the sign bit.
  static Real magnitude(Real v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

  // min(|d2|, |d1|) as "a < b ? a : b" picks it; equal distances have one value.
  static Real nearerAbs(Real d1, Real d2) { return _mm256_min_pd(magnitude(d2), magnitude(d1)); }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return both(atMost(nearer, limit), atMost(q, radiusLimit));
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return _mm256_and_pd(in, nearer); }
  static Real addInlier(Real sum, Real nearer, Mask in) { return add(sum, inlierTerm(nearer, in)); }
  // A true mask is all ones, which is -1 as an integer.
  static Count countInlier(Count c, Mask in) {
    return _mm256_sub_epi64(c, _mm256_castpd_si256(in));
  }
};

}  // namespace
}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_OPS_AVX2_H_
