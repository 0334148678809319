// The point pass on AVX-512's eight lanes, compiled for AVX-512F and DQ
// alone and run only where the CPU has both. As with the AVX2 pass, its one
// entry point is all it exports, and its lanes' operations are the IEEE ones
// of the other passes (no fused multiply-add), so its bits are theirs.
#include "simd/ops_avx512.h"

#include "certify/cell_bound.h"

namespace morvanta_pso::internal {

namespace {

// The scorer's AVX-512 operations, with the choices the bound makes: masks
// of a bit a lane, a blend under one, and the mask's bits as they are.
struct Avx512Bound : simd::Avx512 {
  static Mask greater(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OS); }
  static Mask atMost(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OS); }
  static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask either(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static Mask negate(Mask a) { return static_cast<Mask>(~a); }
  static Real pick(Mask t, Real a, Real b) { return _mm512_mask_blend_pd(t, b, a); }
  static Real magnitude(Real v) { return _mm512_abs_pd(v); }
  static unsigned bits(Mask m) { return m; }
  // The choices of ChoiceOps: min and max take the second operand when
  // the two compare equal or either is NaN.
  static constexpr bool choosesByMinMax = true;
  // (Under a whole mask: GCC 12 warns of the plain forms' undefined source.)
  static Real lesserOf(Real a, Real b) { return _mm512_mask_min_pd(b, 0xff, b, a); }
  static Real greaterOf(Real a, Real b) { return _mm512_mask_max_pd(b, 0xff, b, a); }
  // MaskedSum's addition: the sum's lanes outside the mask kept as they are.
  static constexpr bool addsUnderMask = true;
  static Real addWhere(Mask where, Real sum, Real x) { return _mm512_mask_add_pd(sum, where, sum, x); }
  // KeptIndices': the block's indices (those of its real points alone
  // read, so that none past the list's end is), the open ones packed to
  // the front in a register and stored under a mask of as many (the
  // compress's own store to memory is microcoded on some CPUs).
  static constexpr bool keepsByCompress = true;
  static std::size_t keep(const std::uint32_t* index, unsigned real, unsigned open,
                          std::uint32_t* kept) {
    const __m512i all = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(real), index);
    const __m512i packed = _mm512_maskz_compress_epi32(static_cast<__mmask16>(open), all);
    const unsigned count = static_cast<unsigned>(__builtin_popcount(open));
    _mm512_mask_storeu_epi32(kept, static_cast<__mmask16>((1u << count) - 1), packed);
    return count;
  }
};

}  // namespace

void avx512PointPass(const CellFrame& frame, const PointBlock& block) {
  boundBlockOn<Avx512Bound>(frame, block);
}

}  // namespace morvanta_pso::internal
