// The lane operations (ops_portable.h) with SSE2, which every x86-64 CPU
// has: two lanes an instruction. SSE2's own compares and masks: GCC makes
// "&" of the vector extensions' compares, and "t ? a : b" under them, into
// scalar code.
#ifndef MORVANTA_SIMD_OPS_SSE2_H_
#define MORVANTA_SIMD_OPS_SSE2_H_

#if !defined(__SSE2__)
#error "for files compiled for x86-64, which has SSE2"
#endif

#include <emmintrin.h>

namespace morvanta_pso::internal::simd {
namespace {

struct Sse2 {
  static constexpr int width = 2;
  typedef __m128d Real;
  typedef __m128d Mask;
  typedef __m128i Count;

  static Real set(double v) { return _mm_set1_pd(v); }
  static Real load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, Real v) { _mm_storeu_pd(p, v); }
  static Count loadCount(const long long* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void storeCount(long long* p, Count v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static Real sub(Real a, Real b) { return _mm_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm_mul_pd(a, b); }

  static Mask greater(Real a, Real b) { return _mm_cmpgt_pd(a, b); }
  static Mask atMost(Real a, Real b) { return _mm_cmple_pd(a, b); }
  static Mask both(Mask a, Mask b) { return _mm_and_pd(a, b); }
  static Mask either(Mask a, Mask b) { return _mm_or_pd(a, b); }
  static Mask negate(Mask a) { return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi32(-1))); }
  static Real pick(Mask t, Real a, Real b) {
    return _mm_or_pd(_mm_and_pd(t, a), _mm_andnot_pd(t, b));
  }
  // fabs clears the sign bit.
  static Real magnitude(Real v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

  // min(|d2|, |d1|) as "a < b ? a : b" picks it; equal distances have one value.
  static Real nearerAbs(Real d1, Real d2) { return _mm_min_pd(magnitude(d2), magnitude(d1)); }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return both(atMost(nearer, limit), atMost(q, radiusLimit));
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return _mm_and_pd(in, nearer); }
  static Real addInlier(Real sum, Real nearer, Mask in) { return add(sum, inlierTerm(nearer, in)); }
  // A true mask is all ones, which is -1 as an integer.
  static Count countInlier(Count c, Mask in) { return _mm_sub_epi64(c, _mm_castpd_si128(in)); }
};

}  // namespace
}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_OPS_SSE2_H_
