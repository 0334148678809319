// The pass with AVX2: four lanes an instruction. This file alone is
// compiled for AVX2 (and without FMA), and runs only where the CPU has it.
#include <immintrin.h>

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

namespace {

struct Avx2 {
  static constexpr int width = 4;
  typedef __m256d Real;
  typedef __m256d Mask;
  typedef __m256i Count;
  static Real set(double v) { return _mm256_set1_pd(v); }
  static Real load(const double* p) { return _mm256_loadu_pd(p); }
  static Count loadCount(const long long* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(double* p, Real v) { _mm256_storeu_pd(p, v); }
  static void storeCount(long long* p, Count v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Real sub(Real a, Real b) { return _mm256_sub_pd(a, b); }
  static Real add(Real a, Real b) { return _mm256_add_pd(a, b); }
  static Real mul(Real a, Real b) { return _mm256_mul_pd(a, b); }
  // min(|d2|, |d1|) as "a < b ? a : b" picks it; equal distances have one value.
  static Real nearerAbs(Real d1, Real d2) {
    const Real noSign = _mm256_set1_pd(-0.0);
    return _mm256_min_pd(_mm256_andnot_pd(noSign, d2), _mm256_andnot_pd(noSign, d1));
  }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return _mm256_and_pd(_mm256_cmp_pd(nearer, limit, _CMP_LE_OQ),
                         _mm256_cmp_pd(q, radiusLimit, _CMP_LE_OQ));
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return _mm256_and_pd(in, nearer); }
  static Real addInlier(Real sum, Real nearer, Mask in) {
    return _mm256_add_pd(sum, inlierTerm(nearer, in));
  }
  // A true mask is all ones, which is -1 as an integer.
  static Count countInlier(Count c, Mask in) {
    return _mm256_sub_epi64(c, _mm256_castpd_si256(in));
  }
};

}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(avx2Kernels, Avx2, 2)

}  // namespace morvanta_pso::internal
