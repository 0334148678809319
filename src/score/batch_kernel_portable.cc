// The pass in the vector extensions of GCC and Clang, for any CPU: two lanes
// an operation, which the compiler makes into NEON on arm64, into the vector
// facility on s390x where the target has it, into SSE2 on x86-64, and into
// scalar code elsewhere. Each operation is the IEEE operation of every lane
// in turn, so the bits are those of the plain loop on every target; the
// build's -ffp-contract=off keeps the multiplies and adds apart.
#include <cstring>

#include "score/batch_kernel.h"

namespace morvanta_pso::internal {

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
  // |d| by clearing the sign bit, as fabs does; then min(|d2|, |d1|) as
  // "a < b ? a : b" picks it (equal distances have one value).
  // (A cast between vectors of one size keeps the bits.)
  static Real nearerAbs(Real d1, Real d2) {
    const Bits magnitude = ~Bits(set(-0.0));
    const Real a = Real(Bits(d2) & magnitude);
    const Real b = Real(Bits(d1) & magnitude);
    return a < b ? a : b;
  }
  // A true comparison is all ones in its lane, a false one all zeros.
  static Mask inlier(Real nearer, Real limit, Real q, Real radiusLimit) {
    return Mask(nearer <= limit) & Mask(q <= radiusLimit);
  }
  static constexpr bool maskedAdd = false;
  static Real inlierTerm(Real nearer, Mask in) { return in ? nearer : Real{}; }
  static Real addInlier(Real sum, Real nearer, Mask in) { return sum + inlierTerm(nearer, in); }
  static Count countInlier(Count c, Mask in) { return c + (in ? set(1.0) : Real{}); }
};

}  // namespace

MORVANTA_DEFINE_PASS_KERNELS(portableKernels, Portable, 4)

}  // namespace morvanta_pso::internal
