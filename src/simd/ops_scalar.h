// The lane operations on one double, with bool masks: a point at a time, as
// the plain code works it out. The vector sets (ops_portable.h) give these
// bits in each lane.
#ifndef MORVANTA_SIMD_OPS_SCALAR_H_
#define MORVANTA_SIMD_OPS_SCALAR_H_

#include <cmath>

namespace morvanta_pso::internal::simd {

struct Scalar {
  typedef double Real;
  typedef bool Mask;
  static constexpr int width = 1;
  static Real set(double v) { return v; }
  static Mask greater(Real a, Real b) { return a > b; }
  static Mask atMost(Real a, Real b) { return a <= b; }
  static Mask both(Mask a, Mask b) { return a && b; }
  static Mask either(Mask a, Mask b) { return a || b; }
  static Mask negate(Mask a) { return !a; }
  static Real pick(Mask t, Real a, Real b) { return t ? a : b; }
  static Real magnitude(Real v) { return std::fabs(v); }
};

}  // namespace morvanta_pso::internal::simd

#endif  // MORVANTA_SIMD_OPS_SCALAR_H_
