// The inner pass of the batched fitness: every point the grid leaves in,
// scored against every lane's candidate. Written once over a small set of
// vector operations; each instruction set gets its own file that supplies
// those operations and is compiled for that set alone.
#ifndef MORVANTA_BATCH_KERNEL_H_
#define MORVANTA_BATCH_KERNEL_H_

#include <cstddef>
#include <cstdint>

#include "batch_fitness.h"
#include "cross_model.h"

// One candidate per lane.
struct alignas(64) Lanes {
  double x0[batchWidth];
  double y0[batchWidth];
  double cosT[batchWidth];
  double sinT[batchWidth];
};

// Each lane's sum of inlier distances and count of outliers among the
// points a pass looked at.
struct alignas(64) Totals {
  double sums[batchWidth];
  long long outliers[batchWidth];
};

// The pass for each instruction set: adds to `totals` and returns how many
// points it looked at. Points whose cell is not active are not looked at.
std::size_t scorePointsSse2(const Point* points, const std::uint16_t* cellOf, std::size_t count,
                            const std::uint8_t* active, const Lanes& lanes, double radiusLimit,
                            Totals& totals);
std::size_t scorePointsAvx2(const Point* points, const std::uint16_t* cellOf, std::size_t count,
                            const std::uint8_t* active, const Lanes& lanes, double radiusLimit,
                            Totals& totals);
std::size_t scorePointsAvx512(const Point* points, const std::uint16_t* cellOf,
                              std::size_t count, const std::uint8_t* active, const Lanes& lanes,
                              double radiusLimit, Totals& totals);

// The pass itself, for the operations S of one instruction set. Each of them
// is the IEEE operation of the plain loop on every lane, and min(a, b) is
// "a < b ? a : b", the plain loop's choice of the nearer line. d1 and d2 are
// the distances to the two lines, q the squared distance from the centre;
// "d1 and d2 both beyond inlierDistance" is "the nearer of them beyond it",
// and sqrt(q) > crossRadius is q > radiusLimit. An outlier leaves its lane's
// sum as it is (adding +0.0 would give the same) and adds one to its count.
//
// The unnamed namespace keeps every copy private to the file it is compiled
// in, so no copy built for a wider instruction set can stand in for another.
namespace {

// Points per compaction step: the indices of one step stay in the L1 cache.
constexpr std::size_t chunkPoints = 2048;

template <typename S>
inline std::size_t scorePointsWith(const Point* points, const std::uint16_t* cellOf,
                                   std::size_t count, const std::uint8_t* active,
                                   const Lanes& lanes, double radiusLimitValue, Totals& totals) {
  typedef typename S::Real Real;
  typedef typename S::Count Count;
  constexpr int groups = batchWidth / S::width;
  Real x0[groups], y0[groups], cosT[groups], sinT[groups], sums[groups];
  Count outliers[groups];
  for (int g = 0; g < groups; ++g) {
    x0[g] = S::load(&lanes.x0[g * S::width]);
    y0[g] = S::load(&lanes.y0[g * S::width]);
    cosT[g] = S::load(&lanes.cosT[g * S::width]);
    sinT[g] = S::load(&lanes.sinT[g * S::width]);
    sums[g] = S::load(&totals.sums[g * S::width]);
    outliers[g] = S::loadCount(&totals.outliers[g * S::width]);
  }
  const Real limit = S::set(inlierDistance);
  const Real radiusLimit = S::set(radiusLimitValue);

  std::uint32_t picked[chunkPoints];
  std::size_t scanned = 0;
  for (std::size_t base = 0; base < count; base += chunkPoints) {
    const std::size_t end = count - base < chunkPoints ? count : base + chunkPoints;
    std::size_t m = 0;
    for (std::size_t i = base; i < end; ++i) {
      picked[m] = static_cast<std::uint32_t>(i);
      m += active[cellOf[i]];
    }
    scanned += m;
    for (std::size_t k = 0; k < m; ++k) {
      const Real px = S::set(points[picked[k]].x);
      const Real py = S::set(points[picked[k]].y);
      for (int g = 0; g < groups; ++g) {
        const Real dx = S::sub(px, x0[g]);
        const Real dy = S::sub(py, y0[g]);
        const Real d1 = S::abs(S::sub(S::mul(dx, sinT[g]), S::mul(dy, cosT[g])));
        const Real d2 = S::abs(S::add(S::mul(dx, cosT[g]), S::mul(dy, sinT[g])));
        const Real q = S::add(S::mul(dx, dx), S::mul(dy, dy));
        const Real nearer = S::min(d2, d1);
        const typename S::Mask out = S::outlier(nearer, limit, q, radiusLimit);
        sums[g] = S::addInlier(sums[g], nearer, out);
        outliers[g] = S::countOutlier(outliers[g], out);
      }
    }
  }
  for (int g = 0; g < groups; ++g) {
    S::store(&totals.sums[g * S::width], sums[g]);
    S::storeCount(&totals.outliers[g * S::width], outliers[g]);
  }
  return scanned;
}

}  // namespace

#endif  // MORVANTA_BATCH_KERNEL_H_
