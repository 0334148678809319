// The lane operations of every instruction set, here in the vector
// extensions of GCC and Clang, for any CPU: two lanes an operation, which
// the compiler makes into NEON on arm64, into the vector facility on s390x
// where the target has it, into SSE2 on x86-64 and into scalar code
// elsewhere. Each operation is the IEEE operation of every lane in turn and
// each choice picks one of its operands, so a lane's bits are those of the
// plain code on one double (ops_scalar.h); the build's -ffp-contract=off
// keeps the multiplies and adds apart. A mask is all ones in a true lane,
// all zeros in a false one. Real also takes +, - and * of its lanes.
//
// Each instruction set's header (ops_sse2.h, ops_avx2.h, ops_avx512.h)
// supplies the same names, as far as its users need them. They lie in an
// unnamed namespace: every file gets its own copy, compiled for that file's
// instruction set, so that no copy built for a wider one can stand in for
// another at link time.
#ifndef MORVANTA_SIMD_OPS_PORTABLE_H_
#define MORVANTA_SIMD_OPS_PORTABLE_H_

#include <cstdint>
#include <cstring>

namespace morvanta_pso::internal::simd {
namespace {

struct Portable {
  static constexpr int width = 2;
  typedef double Real __attribute__((vector_size(16)));
  typedef std::int64_t Bits __attribute__((vector_size(16)));
  typedef Bits Mask;
  // Counts are kept in doubles, which hold every count of points exactly.
  // GCC for SSE2 makes a select or a subtraction of 64-bit integer lanes
  // under a mask into scalar code, which is slower.
  typedef Real Count;

  static Real set(double v) {
    Real r;
    for (int i = 0; i < width; ++i) r[i] = v;
    return r;
  }
  // memcpy: the lanes need no alignment.
  static Real load(const double* p) {
    Real r;
    std::memcpy(&r, p, sizeof r);
    return r;
  }
  static void store(double* p, Real v) { std::memcpy(p, &v, sizeof v); }
  static Count loadCount(const long long* p) {
    Count c;
    for (int i = 0; i < width; ++i) c[i] = static_cast<double>(p[i]);
    return c;
  }
  static void storeCount(long long* p, Count v) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<long long>(v[i]);
  }
  static Real sub(Real a, Real b) { return a - b; }
  static Real add(Real a, Real b) { return a + b; }
  static Real mul(Real a, Real b) { return a * b; }

  static Mask greater(Real a, Real b) { return a > b; }
  static Mask atMost(Real a, Real b) { return a <= b; }
  static Mask both(Mask a, Mask b) { return a & b; }
  static Mask either(Mask a, Mask b) { return a | b; }
  static Mask negate(Mask a) { return ~a; }
  // (A cast between vectors of one size keeps the bits.)
  static Real pick(Mask t, Real a, Real b) { return Real((t & Bits(a)) | (~t & Bits(b))); }
  // |v| by clearing the sign bit, as fabs does.
  static Real magnitude(Real v) { return Real(Bits(v) & ~Bits(set(-0.0))); }

  // The scorer's: min(|d2|, |d1|) as "a < b ? a : b" picks it (equal
  // distances have one value); whether a point is an inlier of a lane; its
  // term there (+0.0 for an outlier), added to a sum, and counted.
  static Real nearerAbs(Real d1, Real d2) {
    const Real a = magnitude(d2);
    const Real b = magnitude(d1);
    return a < b ? a : b;
  }
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return both(atMost(nearer, limit), atMost(q, radiusLimit));
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return in ? nearer : Real{}; }
  static Real addInlier(Real sum, Real nearer, Mask in) { return sum + inlierTerm(nearer, in); }
  static Count countInlier(Count c, Mask in) { return c + (in ? set(1.0) : Real{}); }
};

}  // namespace
}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_OPS_PORTABLE_H_
