// The pass with SSE2, which every x86-64 CPU has: two lanes an instruction.
#include <emmintrin.h>

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

struct Sse2 {
  static constexpr int width = 2;
  typedef __m128d Real;
  typedef __m128d Mask;
  typedef __m128i Count;
  static Real set(double v) { return _mm_set1_pd(v); }
  static Real load(const double* p) { return _mm_loadu_pd(p); }
  static Count loadCount(const long long* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(double* p, Real v) { _mm_storeu_pd(p, v); }
  static void storeCount(long long* p, Count v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static Real sub(Real a, Real b) { return _mm_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm_mul_pd(a, b); }
  // min(|d2|, |d1|) as "a < b ? a : b" picks it; equal distances have one value.
  static Real nearerAbs(Real d1, Real d2) {
    const Real noSign = _mm_set1_pd(-0.0);
    return _mm_min_pd(_mm_andnot_pd(noSign, d2), _mm_andnot_pd(noSign, d1));
  }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return _mm_and_pd(_mm_cmple_pd(nearer, limit), _mm_cmple_pd(q, radiusLimit));
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return _mm_and_pd(in, nearer); }
  static Real addInlier(Real sum, Real nearer, Mask in) {
    return _mm_add_pd(sum, inlierTerm(nearer, in));
  }
  // A true mask is all ones, which is -1 as an integer.
  static Count countInlier(Count c, Mask in) { return _mm_sub_epi64(c, _mm_castpd_si128(in)); }
};

}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(sse2Kernels, Sse2, 4)

}  // namespace morvanta_pso::internal
