// A lane's sum carried over a scored chunk (chunk_chains.h) once the sum
// before it is known, with the bits of the loop that adds the chunk's terms
// one by one.
//
// A chain that went from `from` to `to` over some legs tells what those
// legs add to a true sum S where S and `from` lie in one binade and share
// their last bit, and both `to` and S + (to - from) stay in it: the sums
// then differ by an even number of units all the way, and every rounding of
// one is the other's shifted (ordered_sum.h). Both differences are exact
// within a binade, and so is the addition that stays in it. A chain that
// starts at S itself is S's own loop, whatever binade it is in.
//
// So the join takes, leg by leg, the longest shift a chain gives: the
// long chains of the lower binade from wherever the true sum meets one of
// them, the chains of a leg in the binade above; and a leg where none
// holds, or whose block did not run the chain that would, has its terms
// added one by one. A wrong guess costs legs, never bits.
#ifndef MORVANTA_CHUNK_JOIN_H_
#define MORVANTA_CHUNK_JOIN_H_

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "score/chunk_chains.h"
#include "score/ordered_sum.h"

namespace morvanta_pso::internal {

// The sum after a chain's legs that went from `from` to `to`, where the
// chain tells it for `sum`: true with `sum` moved on, else false and `sum`
// as it was.
inline bool chainShiftHolds(double from, double to, double& sum) {
  // A chain its block did not run (a NaN) tells nothing, not even from its
  // own start.
  if (std::isnan(to)) return false;
  if (sum == from) {
    sum = to;
    return true;
  }
  if (!(sum >= DBL_MIN && sum < 0x1p1023)) return false;
  std::uint64_t s, f;
  std::memcpy(&s, &sum, sizeof s);
  std::memcpy(&f, &from, sizeof f);
  // One binade (the same exponent) and the same last bit.
  if ((s ^ f) & 0xFFF0000000000001ULL) return false;
  const double top = 2 * binadeBottom(sum);
  if (!(to < top)) return false;
  const double next = sum + (to - from);
  if (!(next < top)) return false;
  sum = next;
  return true;
}

// Lane `lane`'s sum after the chunk from `sum`, the true sum before it.
// addLeg(k, sum) adds leg k's terms of the lane to sum one by one.
template <typename AddLeg>
void joinChunk(const ScoredChunk& chunk, int lane, double& sum, AddLeg&& addLeg) {
  if (chunk.chunk == 0) {
    // Chunk 0 was summed from +0.0, which is all that comes before it.
    sum = chunk.sums[lane];
    return;
  }
  const std::size_t legs = chunk.legs;
  const double low = chunk.low[lane];
  const double start[2] = {low, low != 0.0 ? afterPowerOfTwo(low) : 0.0};
  // The long chain's value after legs [0, k).
  auto longChain = [&](int which, std::size_t k) {
    return k == 0 ? start[which] : chunk.chain(k - 1, which, lane);
  };
  std::size_t k = 0;
  while (k < legs) {
    bool moved = false;
    for (int which = 0; which < 2 && !moved; ++which) {
      const double from = longChain(which, k);
      double after = sum;
      if (chainShiftHolds(from, longChain(which, legs), after)) {
        sum = after;
        k = legs;
        moved = true;
        break;
      }
      // The legs the chain carries on from k: the farthest checkpoint m
      // it still holds to, found by halving, since a shift that holds over
      // legs [k, m) holds over every shorter run from k.
      std::size_t good = k, bad = legs;
      while (bad - good > 1) {
        const std::size_t mid = good + (bad - good) / 2;
        double probe = sum;
        if (chainShiftHolds(from, longChain(which, mid), probe)) {
          good = mid;
        } else {
          bad = mid;
        }
      }
      if (good > k) {
        chainShiftHolds(from, longChain(which, good), sum);
        k = good;
        moved = true;
      }
    }
    if (moved) continue;
    // The leg in an upper binade, by the chain of the sum's last bit.
    const double upper = chunk.chain(k, 4, lane);
    if (low != 0.0 && (chainShiftHolds(upper, chunk.chain(k, 2, lane), sum) ||
                       chainShiftHolds(afterPowerOfTwo(upper), chunk.chain(k, 3, lane), sum))) {
      ++k;
      continue;
    }
    addLeg(k, sum);
    ++k;
  }
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CHUNK_JOIN_H_
