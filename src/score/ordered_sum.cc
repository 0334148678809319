#include "score/ordered_sum.h"

#include <cfloat>
#include <cmath>

namespace morvanta_pso::internal {

double shiftBinade(double estimate) {
  // The top binade's end, 2^1024, is not a double.
  if (!(estimate >= DBL_MIN && estimate < 0x1p1023)) return 0.0;
  const double low = binadeBottom(estimate);
  return estimate >= low * (1 + binadeMargin) ? low : 0.0;
}

SumStep shiftStep(std::uint32_t begin, std::uint32_t end, double low, double evenEnd,
                  double oddEnd) {
  // Both differences are exact while the ends stay in the binade; an end
  // beyond it makes its difference reach past the binade's end as well,
  // which the shortcut then refuses.
  return {SumStep::Kind::shift, begin, end, 0, low, evenEnd - low, oddEnd - afterPowerOfTwo(low)};
}

void planSteps(const double* terms, std::size_t count, std::size_t stride, double estimate,
               std::vector<SumStep>& steps, std::vector<double>& kept) {
  const std::uint32_t n = static_cast<std::uint32_t>(count);
  if (estimate == 0.0) {
    // Nothing before: the piece's own sum from +0.0 is the running sum.
    double sum = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) sum += terms[k * stride];
    steps.push_back({SumStep::Kind::fromZero, 0, n, 0, 0.0, sum, 0.0});
    return;
  }
  const std::size_t firstStep = steps.size();
  double approx = estimate;
  std::uint32_t k = 0;
  while (k < n) {
    const double low = shiftBinade(approx);
    if (low != 0.0) {
      const double limit = 2 * low * (1 - binadeMargin);
      double even = low;
      double odd = afterPowerOfTwo(low);
      const std::uint32_t begin = k;
      for (; k < n; ++k) {
        const double t = terms[k * stride];
        const double next = approx + t;
        if (!(next <= limit)) break;
        approx = next;
        even += t;
        odd += t;
      }
      if (k > begin) {
        steps.push_back(shiftStep(begin, k, low, even, odd));
        continue;
      }
    }
    // Near an edge, or a term that crosses it: this one in order, with the
    // in-order terms just before it.
    const double t = terms[k * stride];
    if (steps.size() > firstStep && steps.back().kind == SumStep::Kind::inOrder) {
      ++steps.back().end;
    } else {
      steps.push_back({SumStep::Kind::inOrder, k, k + 1,
                       static_cast<std::uint32_t>(kept.size()), 0.0, 0.0, 0.0});
    }
    kept.push_back(t);
    approx += t;
    ++k;
  }
}

}  // namespace morvanta_pso::internal
