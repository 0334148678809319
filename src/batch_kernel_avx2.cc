// The pass with AVX2: four lanes an instruction. This file alone is
// compiled for AVX2 (and without FMA), and runs only where the CPU has it.
#include <immintrin.h>

#include "batch_kernel.h"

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
  static Real abs(Real a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static Real min(Real a, Real b) { return _mm256_min_pd(a, b); }
  static Mask outlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return _mm256_or_pd(_mm256_cmp_pd(nearer, limit, _CMP_GT_OQ),
                        _mm256_cmp_pd(q, radiusLimit, _CMP_GT_OQ));
  }
  // A true mask is all ones, which is -1 as an integer.
  static Real addInlier(Real sum, Real nearer, Mask out) {
    return _mm256_add_pd(sum, _mm256_andnot_pd(out, nearer));
  }
  static Count countOutlier(Count c, Mask out) {
    return _mm256_sub_epi64(c, _mm256_castpd_si256(out));
  }
};

}  // namespace

std::size_t scorePointsAvx2(const Point* points, const std::uint16_t* cellOf, std::size_t count,
                            const std::uint8_t* active, const Lanes& lanes, double radiusLimit,
                            Totals& totals) {
  return scorePointsWith<Avx2>(points, cellOf, count, active, lanes, radiusLimit, totals);
}
