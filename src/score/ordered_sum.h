// The running sum of non-negative terms, added one by one in order, worked
// out a piece at a time by threads that do not yet know the sum before
// their piece, with the same bits as the one loop.
//
// The sum only grows. While it stays in one binade [2^e, 2^(e+1)), every
// addition rounds to a multiple of the binade's unit u = 2^(e-52), and a
// tie goes to the even multiple. Shifting a sum by an even multiple of u
// shifts every later rounding by the same amount, so what a run of terms
// adds to a sum S depends only on S's last bit: the run is added once from
// 2^e and once from 2^e + u, ahead of time, and S takes the difference of
// the start with its own last bit. Where a run would leave its binade, or
// starts too near an edge to tell, its terms are kept and added one by one
// once the sum before them is known. A run that starts from +0.0 is the
// loop itself.
//
// Which runs a piece is cut into rests on an estimate of the sum before it;
// a wrong estimate only costs time: each shortcut checks that it holds on
// the true sum, and where it does not, the run's terms are added one by one.
#ifndef MORVANTA_ORDERED_SUM_H_
#define MORVANTA_ORDERED_SUM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvanta_pso::internal {

// One run of a piece's terms, to be added to the running sum in order.
struct SumStep {
  enum class Kind : std::uint8_t {
    fromZero,  // `even` is the run's sum from +0.0
    shift,     // `even` / `odd` are what the run adds to a sum in [low, 2 low)
               // whose last bit is 0 / 1
    inOrder,   // the run's terms are kept, from `kept` on
  };
  Kind kind;
  std::uint32_t begin;  // the run's terms, by position in the piece
  std::uint32_t end;
  std::uint32_t kept;
  double low;
  double even;
  double odd;
};

// The power of two at the bottom of the binade in which a run starting at
// about `estimate` can be shifted, or 0 where none can: below the normal
// doubles, in the top binade (whose end does not exist), beyond, NaN, or
// within a small margin of the binade's bottom, where an estimate may be on
// the wrong side.
double shiftBinade(double estimate);

// The margin, relative to the binade, kept from both of its edges; far
// above the error of any estimate made by adding up fewer than 2^40 terms.
constexpr double binadeMargin = 1.0 / (1 << 24);

// What terms[0], terms[stride], ... (count of them) add to a sum of about
// `estimate`, as runs appended to `steps`; terms of in-order runs are
// appended to `kept`.
void planSteps(const double* terms, std::size_t count, std::size_t stride, double estimate,
               std::vector<SumStep>& steps, std::vector<double>& kept);

// The double after `low`, a power of two among the normal doubles.
inline double afterPowerOfTwo(double low) { return low + low * 0x1p-52; }

// The bottom of the binade of x, a positive normal double: the power of
// two with x's exponent, by its bits.
inline double binadeBottom(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= 0x7FF0000000000000ULL;
  double low;
  std::memcpy(&low, &bits, sizeof low);
  return low;
}

// The run as a shift in the binade of `low` from the ends of its two sums,
// started at low and at the next double above it.
SumStep shiftStep(std::uint32_t begin, std::uint32_t end, double low, double evenEnd,
                  double oddEnd);

// The sum after the run, when its shortcut holds on `sum`; false when the
// terms must be added one by one (a fromZero run on a sum that is not +0.0,
// a shift whose sum is not in its binade or would leave it).
inline bool shortcutHolds(const SumStep& step, double& sum) {
  if (step.kind == SumStep::Kind::fromZero) {
    if (sum != 0.0) return false;
    sum = step.even;
    return true;
  }
  if (!(sum >= step.low && sum < 2 * step.low)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  const double next = sum + ((bits & 1) ? step.odd : step.even);
  if (!(next < 2 * step.low)) return false;
  sum = next;
  return true;
}

// Adds the run to `sum` as the loop would: by its shortcut, from the kept
// terms, or else through addInOrder(step.begin, step.end, sum), which adds
// the run's terms one by one.
template <typename AddInOrder>
void applyStep(const SumStep& step, const std::vector<double>& kept, double& sum,
               AddInOrder&& addInOrder) {
  if (step.kind == SumStep::Kind::inOrder) {
    const double* t = kept.data() + step.kept;
    for (std::uint32_t k = step.begin; k < step.end; ++k) sum += *t++;
    return;
  }
  if (!shortcutHolds(step, sum)) addInOrder(step.begin, step.end, sum);
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_ORDERED_SUM_H_
