// The inner pass of the batched fitness: every point the grid leaves in,
// scored against every lane's candidate. Written once over the lane
// operations of src/simd/: each instruction set gets its own file that
// includes that set's operations and is compiled for that set alone, and
// one more file takes the compiler's portable vectors for every other CPU.
#ifndef MORVANTA_BATCH_KERNEL_H_
#define MORVANTA_BATCH_KERNEL_H_

#include <cstddef>
#include <cstdint>

#include "score/batch_lanes.h"
#include "score/passes.h"
#include "model/cross_model.h"

namespace morvanta_pso::internal {

// The entry points of each instruction set's pass (passes.h). The portable
// one is built for every target, the others only for x86-64. Each is the
// one symbol its file defines: any other, an inline function compiled for a
// wide instruction set and picked by the linker for the whole program, could
// run on a CPU without that set.
extern const PassKernels portableKernels;
extern const PassKernels sse2Kernels;
extern const PassKernels avx2Kernels;
extern const PassKernels avx512Kernels;

// The pass itself, for the operations S of one instruction set. Each of them
// is the IEEE operation of the plain loop on every lane. d1 and d2 are the
// distances to the two lines, q the squared distance from the centre. A
// point is an inlier when the nearer of d1 and d2 is within the lanes'
// inlierDistance (that is, not both beyond it) and sqrt(q) is within the
// radius (that is,
// q <= radiusLimit). An inlier adds its nearer distance to its lane's sum,
// an outlier leaves the sum as it is (adding +0.0 would give the same).
//
// The unnamed namespace keeps every copy private to the file it is compiled
// in, so no copy built for a wider instruction set can stand in for another.
namespace {

// One pass covers the lanes first .. first + groups * S::width - 1; a
// narrow instruction set makes several passes, so that a pass's lanes stay
// in registers.
// Where a pass adds the terms: to the lanes' sums, or to two other sums of
// each lane, also keeping the terms (`stride` to a point) or not. Each
// addition more costs a vector operation a point, which the masked adds of
// AVX-512 save where the terms are not kept (build/batch_fitness_perftest).
// Four chains are the two of a binade and the two of the binade above, for
// threads that each take one long chunk of the points.
enum class Extra { none, chains, chainsAndTerms, fourChains };

// Adding an outlier's +0.0 changes no sum: a sum is never -0.
template <typename S, int groups, Extra extra>
inline void scoreLanes(const Point* points, const std::uint32_t* picked, std::size_t count,
                       const Lanes& lanes, int first, double radiusLimitValue, Totals& totals,
                       double* terms, int termBase, int stride, double* even, double* odd,
                       double* nextEven, double* nextOdd) {
  typedef typename S::Real Real;
  typedef typename S::Count Count;
  Real x0[groups], y0[groups], cosT[groups], sinT[groups], sums[groups];
  Real evens[groups], odds[groups], nextEvens[groups], nextOdds[groups];
  Count inliers[groups];
  for (int g = 0; g < groups; ++g) {
    const int lane = first + g * S::width;
    x0[g] = S::load(&lanes.x0[lane]);
    y0[g] = S::load(&lanes.y0[lane]);
    cosT[g] = S::load(&lanes.cosT[lane]);
    sinT[g] = S::load(&lanes.sinT[lane]);
    inliers[g] = S::loadCount(&totals.inliers[lane]);
    if (extra == Extra::none) {
      sums[g] = S::load(&totals.sums[lane]);
    } else {
      evens[g] = S::load(&even[lane]);
      odds[g] = S::load(&odd[lane]);
    }
    if (extra == Extra::fourChains) {
      nextEvens[g] = S::load(&nextEven[lane]);
      nextOdds[g] = S::load(&nextOdd[lane]);
    }
  }
  const Real limit = S::set(lanes.inlierDistance);
  const Real radiusLimit = S::set(radiusLimitValue);
  for (std::size_t k = 0; k < count; ++k) {
    const Real px = S::set(points[picked[k]].x);
    const Real py = S::set(points[picked[k]].y);
    for (int g = 0; g < groups; ++g) {
      const Real dx = S::sub(px, x0[g]);
      const Real dy = S::sub(py, y0[g]);
      const Real d1 = S::sub(S::mul(dx, sinT[g]), S::mul(dy, cosT[g]));
      const Real d2 = S::add(S::mul(dx, cosT[g]), S::mul(dy, sinT[g]));
      const Real q = S::add(S::mul(dx, dx), S::mul(dy, dy));
      const Real nearer = S::nearerAbs(d1, d2);
      const typename S::Mask in = S::inlier(nearer, limit, q, radiusLimit);
      if (extra == Extra::none) {
        sums[g] = S::addInlier(sums[g], nearer, in);
      } else if (S::maskedAdd && extra == Extra::chains) {
        evens[g] = S::addInlier(evens[g], nearer, in);
        odds[g] = S::addInlier(odds[g], nearer, in);
      } else if (S::maskedAdd && extra == Extra::fourChains) {
        evens[g] = S::addInlier(evens[g], nearer, in);
        odds[g] = S::addInlier(odds[g], nearer, in);
        nextEvens[g] = S::addInlier(nextEvens[g], nearer, in);
        nextOdds[g] = S::addInlier(nextOdds[g], nearer, in);
      } else {
        const Real term = S::inlierTerm(nearer, in);
        if (extra == Extra::chainsAndTerms) {
          S::store(&terms[k * stride + first - termBase + g * S::width], term);
        }
        evens[g] = S::add(evens[g], term);
        odds[g] = S::add(odds[g], term);
        if (extra == Extra::fourChains) {
          nextEvens[g] = S::add(nextEvens[g], term);
          nextOdds[g] = S::add(nextOdds[g], term);
        }
      }
      inliers[g] = S::countInlier(inliers[g], in);
    }
  }
  for (int g = 0; g < groups; ++g) {
    const int lane = first + g * S::width;
    S::storeCount(&totals.inliers[lane], inliers[g]);
    if (extra == Extra::none) {
      S::store(&totals.sums[lane], sums[g]);
    } else {
      S::store(&even[lane], evens[g]);
      S::store(&odd[lane], odds[g]);
    }
    if (extra == Extra::fourChains) {
      S::store(&nextEven[lane], nextEvens[g]);
      S::store(&nextOdd[lane], nextOdds[g]);
    }
  }
}

// The lanes [firstLane, endLane), whole passes where they fit, then passes
// of one block.
template <typename S, int groupsPerPass, Extra extra>
inline void scoreLaneRange(const PassInput& in, double* terms, Totals& totals, double* even,
                           double* odd, double* nextEven = nullptr, double* nextOdd = nullptr) {
  const Point* points = in.points;
  const std::uint32_t* picked = in.picked;
  const std::size_t count = in.count;
  const Lanes& lanes = *in.lanes;
  const double radiusLimit = in.radiusLimit;
  const int firstLane = in.firstLane;
  const int endLane = in.endLane;
  constexpr int lanesPerPass = groupsPerPass * S::width;
  constexpr int groupsPerBlock = laneBlock / S::width;
  static_assert(laneBlock % S::width == 0 && lanesPerPass % laneBlock == 0,
                "blocks must hold whole vectors and passes whole blocks");
  const int stride = endLane - firstLane;
  int first = firstLane;
  for (; first + lanesPerPass <= endLane; first += lanesPerPass) {
    scoreLanes<S, groupsPerPass, extra>(points, picked, count, lanes, first, radiusLimit, totals,
                                        terms, firstLane, stride, even, odd, nextEven,
                                        nextOdd);
  }
  for (; first < endLane; first += laneBlock) {
    scoreLanes<S, groupsPerBlock, extra>(points, picked, count, lanes, first, radiusLimit, totals,
                                         terms, firstLane, stride, even, odd, nextEven,
                                        nextOdd);
  }
}

}  // namespace

// The entry points of one instruction set's file, over its operations S,
// with `groupsPerPass` vectors of lanes in flight in each pass. What a pass
// does besides adding to the sums is settled by the entry point, once: a
// test inside the loop stayed there on arm64, where it kept the sums out of
// registers.
#define MORVANTA_DEFINE_PASS_KERNELS(kernels, S, groupsPerPass)                               \
  namespace {                                                                                  \
  void addToSums##S(const PassInput& in, Totals& totals) {                                     \
    scoreLaneRange<S, groupsPerPass, Extra::none>(in, nullptr, totals, nullptr, nullptr);      \
  }                                                                                            \
  void addToChains##S(const PassInput& in, Totals& totals, double* even, double* odd) {        \
    scoreLaneRange<S, groupsPerPass, Extra::chains>(in, nullptr, totals, even, odd);           \
  }                                                                                            \
  void addToChainsKeepingTerms##S(const PassInput& in, Totals& totals, double* even,           \
                                  double* odd, double* terms) {                                \
    scoreLaneRange<S, groupsPerPass, Extra::chainsAndTerms>(in, terms, totals, even, odd);     \
  }                                                                                            \
  void addToFourChains##S(const PassInput& in, Totals& totals, double* even, double* odd,      \
                          double* nextEven, double* nextOdd) {                                 \
    scoreLaneRange<S, groupsPerPass, Extra::fourChains>(in, nullptr, totals, even, odd,        \
                                                        nextEven, nextOdd);                    \
  }                                                                                            \
  }                                                                                            \
  extern const PassKernels kernels = {addToSums##S, addToChains##S, addToChainsKeepingTerms##S, \
                                      addToFourChains##S};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_BATCH_KERNEL_H_
