// The pass with SSE2, which every x86-64 CPU has: two lanes an instruction.
#include <emmintrin.h>

#include "batch_kernel.h"

namespace {

// Supplies scorePointsWith with two-lane operations, so a batch fills batchWidth / 2 registers per
// field; the mask from outlier steers both addInlier and countOutlier.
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
  // -0.0 has only the sign bit set, so andnot clears the sign and keeps every other bit.
  static Real abs(Real a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  // Operand order matters: on a tie or a NaN the instruction returns b, just as "a < b ? a : b"
  // does.
  static Real min(Real a, Real b) { return _mm_min_pd(a, b); }
  static Mask outlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    // Both compares are strict, so a distance equal to the limit stays an inlier; a NaN compares
    // false.
    return _mm_or_pd(_mm_cmpgt_pd(nearer, limit), _mm_cmpgt_pd(q, radiusLimit));
  }
  // A true mask is all ones, which is -1 as an integer.
  static Real addInlier(Real sum, Real nearer, Mask out) {
    // An outlier's lane has its distance masked to +0.0 before the add.
    return _mm_add_pd(sum, _mm_andnot_pd(out, nearer));
  }
  // Subtracting the mask adds one per outlier: counts (5, 7) with mask (true, false) become (6,
  // 7).
  static Count countOutlier(Count c, Mask out) { return _mm_sub_epi64(c, _mm_castpd_si128(out)); }
};

}  // namespace

std::size_t scorePointsSse2(const Point* points, const std::uint16_t* cellOf, std::size_t count,
                            const std::uint8_t* active, const Lanes& lanes, double radiusLimit,
                            Totals& totals) {
  return scorePointsWith<Sse2>(points, cellOf, count, active, lanes, radiusLimit, totals);
}
