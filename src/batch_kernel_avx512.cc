// The pass with AVX-512: all eight lanes in one instruction. This file alone
// is compiled for AVX-512F (and without FMA), and runs only where the CPU
// has it.
#include <immintrin.h>

#include "batch_kernel.h"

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
  static Real abs(Real a) { return _mm512_abs_pd(a); }
  static Real min(Real a, Real b) { return _mm512_min_pd(a, b); }
  static Mask outlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return _mm512_cmp_pd_mask(nearer, limit, _CMP_GT_OQ) |
           _mm512_cmp_pd_mask(q, radiusLimit, _CMP_GT_OQ);
  }
  // The masked add leaves an outlier's lane as it is.
  static Real addInlier(Real sum, Real nearer, Mask out) {
    return _mm512_mask_add_pd(sum, static_cast<Mask>(~out), sum, nearer);
  }
  static Count countOutlier(Count c, Mask out) {
    return _mm512_mask_add_epi64(c, out, c, _mm512_set1_epi64(1));
  }
};

}  // namespace

std::size_t scorePointsAvx512(const Point* points, const std::uint16_t* cellOf,
                              std::size_t count, const std::uint8_t* active, const Lanes& lanes,
                              double radiusLimit, Totals& totals) {
  return scorePointsWith<Avx512>(points, cellOf, count, active, lanes, radiusLimit, totals);
}
