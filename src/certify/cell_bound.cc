#include "certify/cell_bound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd/ops_portable.h"
#include "simd/targets.h"
#if MORVANTA_SIMD_X86
#include "simd/ops_sse2.h"
#endif

namespace morvanta_pso::internal {

namespace {

constexpr double u = roundingUnit;

// The middle of a range, never outside it, with no overflow.
double middle(const Range& r) { return 0.5 * r.lo + 0.5 * r.hi; }

// How far the range reaches from `centre`, rounded up.
double halfWidth(const Range& r, double centre) {
  return std::max(r.hi - centre, centre - r.lo) * (1 + 4 * u);
}

}  // namespace

namespace {

// The sine and cosine of an angle, kept by a thread in a small table of
// the angles it saw last: a cell's children share two of its three angles
// (its ends and its middle), and cells split along x or y all of them, so
// that most are looked up (the same values, worked out once).
struct SineOf {
  std::uint64_t key;  // the angle's bits, inverted: a slot of 0 (a NaN's) is empty
  double sin, cos;
};
constexpr std::size_t sineSlots = 512;
struct SineTable {
  SineOf slots[sineSlots];
};

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The thread's table, looked up once a frame (a thread-local variable of a
// shared library costs a call each time).
SineTable& sineTable() {
  thread_local SineTable table = {};
  return table;
}

const SineOf& sineOf(SineTable& table, double t) {
  const std::uint64_t key = ~bitsOf(t);  // -0 is not +0 here
  SineOf& e = table.slots[(key * 0x9e3779b97f4a7c15ull) >> 55];
  static_assert(sineSlots == std::size_t{1} << (64 - 55), "the hash's bits index the table");
  if (e.key != key) e = {key, std::sin(t), std::cos(t)};
  return e;
}

// The sines and cosines of a cell's angles.
struct AngleSines {
  double sinC, cosC, halfSine, sinH;
  double sinLo, cosLo, sinHi, cosHi;
};

AngleSines sinesOf(const Range& angle, double tc, double h) {
  SineTable& table = sineTable();
  AngleSines out;
  const SineOf& c = sineOf(table, tc);
  out.sinC = c.sin;
  out.cosC = c.cos;
  out.halfSine = sineOf(table, 0.5 * h).sin;
  out.sinH = sineOf(table, h).sin;
  const SineOf& lo = sineOf(table, angle.lo);
  out.sinLo = lo.sin;
  out.cosLo = lo.cos;
  const SineOf& hi = sineOf(table, angle.hi);
  out.sinHi = hi.sin;
  out.cosHi = hi.cos;
  return out;
}

}  // namespace

CellFrame frameOf(const Cell& cell, const Tunables& tunables) {
  const double radius = tunables.crossRadius;
  const double inlier = tunables.inlierDistance;
  CellFrame f;
  f.xc = middle(cell.x);
  f.yc = middle(cell.y);
  f.tc = middle(cell.angle);
  f.hx = halfWidth(cell.x, f.xc);
  f.hy = halfWidth(cell.y, f.yc);
  f.h = halfWidth(cell.angle, f.tc);
  const AngleSines sines = sinesOf(cell.angle, f.tc, f.h);
  f.sinC = sines.sinC;
  f.cosC = sines.cosC;
  // 1 - cos h as 2 sin^2(h/2), which keeps its digits for small h; both
  // rounded up, as sine grows on [0, pi/2].
  const double halfSine = sines.halfSine;
  f.oneMinusCosH = 2 * halfSine * halfSine * (1 + 8 * u);
  f.sinH = sines.sinH * (1 + 4 * u);
  // A shift (a, b) of the centre moves line 1's signed distance by
  // (a, b) . (sin t, -cos t) and line 2's by (a, b) . (cos t, sin t); over
  // the cell's angles |sin t| <= |sin tc| + sin h, the same for cosine.
  const double sinReach = std::min(1.0, std::fabs(f.sinC) + f.sinH);
  const double cosReach = std::min(1.0, std::fabs(f.cosC) + f.sinH);
  f.reach1 = (f.hx * sinReach + f.hy * cosReach) * (1 + 4 * u);
  f.reach2 = (f.hx * cosReach + f.hy * sinReach) * (1 + 4 * u);
  f.slack = 128 * u * (radius + inlier + f.hx + f.hy);
  const double outer = (radius + f.slack) * (1 + 32 * u);
  f.outlierRadius2 = outer * outer;
  const double inner = std::max(0.0, radius - f.slack);
  f.settleRadius2 = inner * inner;
  f.inlier = inlier;
  f.radius = radius;
  // The corners' angles are the cell's own ends, so that their arc holds
  // the cell's; their centres the frame's half-widths off its centre.
  const double endSines[2] = {sines.sinLo, sines.sinHi};
  const double endCosines[2] = {sines.cosLo, sines.cosHi};
  for (int end = 0; end < 2; ++end) {
    const double st = endSines[end], ct = endCosines[end];
    f.cornerSin[end] = st;
    f.cornerCos[end] = ct;
    for (int k = 0; k < 4; ++k) {
      const double ex = k / 2 == 0 ? -1.0 : 1.0, ey = k % 2 == 0 ? -1.0 : 1.0;
      f.cornerShift1[4 * end + k] = -ex * f.hx * st + ey * f.hy * ct;
      f.cornerShift2[4 * end + k] = -ex * f.hx * ct - ey * f.hy * st;
    }
  }
  f.bendWidth = 0.5 * f.h * f.h * (1 + 4 * u);
  // Corners pay in cells a few D wide: in wider ones the points' signs and
  // nearer lines change across the cell and the corners' costs fall below
  // the points' own least costs, and the cell would spend their pass for
  // nothing (2 and 8 D were slower than 4 on the benchmark's scenes).
  f.byCorners = f.hx + f.hy + radius * f.h <= 4 * inlier;
  return f;
}

void addCorners(CornerSums& sums, const CornerSums& part) {
  for (int c = 0; c < cellCorners; ++c) sums.corner[c] += part.corner[c];
  sums.size += part.size;
  sums.bend += part.bend;
}

void addSettled(SettledSums& sums, const SettledSums& part) {
  sums.outliers += part.outliers;
  sums.onLines += part.onLines;
  sums.n1 += part.n1;
  sums.x1 += part.x1;
  sums.y1 += part.y1;
  sums.n2 += part.n2;
  sums.x2 += part.x2;
  sums.y2 += part.y2;
  sums.rounded += part.rounded + std::fabs(sums.x1) + std::fabs(sums.y1) + std::fabs(sums.x2) +
                  std::fabs(sums.y2);
}

namespace {

// The settled points' cost on their lines at centre origin + (xi, eta) and
// angle t is a sin t + b cos t: line 1's points add
// (x1 - n1 xi) sin t - (y1 - n1 eta) cos t, line 2's
// (x2 - n2 xi) cos t + (y2 - n2 eta) sin t.
struct Sinusoid {
  double a;
  double b;
};

Sinusoid sinusoidAt(const SettledSums& s, double xi, double eta) {
  return {(s.x1 + s.y2) - (s.n1 * xi + s.n2 * eta), (s.x2 - s.y1) + (s.n1 * eta - s.n2 * xi)};
}

}  // namespace

namespace {

// leastOnLines with the sines and cosines of the cell's angles given.
LinearLeast leastOnLinesAt(const SettledSums& s, const Cell& cell, Point origin, double sinLo,
                           double cosLo, double sinHi, double cosHi) {
  const double xis[2] = {cell.x.lo - origin.x, cell.x.hi - origin.x};
  const double etas[2] = {cell.y.lo - origin.y, cell.y.hi - origin.y};
  // The rounding of a and b: the sums' own, then that of working a and b
  // out of them at a corner.
  const double xiMax = std::max(std::fabs(xis[0]), std::fabs(xis[1]));
  const double etaMax = std::max(std::fabs(etas[0]), std::fabs(etas[1]));
  const double sumsSize = std::fabs(s.x1) + std::fabs(s.y1) + std::fabs(s.x2) + std::fabs(s.y2);
  const double coefficientError =
      8 * u * s.rounded +
      8 * u * (sumsSize + (std::fabs(s.n1) + std::fabs(s.n2)) * (xiMax + etaMax));
  // Affine in the centre for each angle, so least at a corner; on an arc of
  // angles shorter than half a turn a sinusoid is least at an end or at its
  // one trough, which lies inside where its slope goes from - to +.
  double least = 0.0;
  double size = 0.0;
  bool first = true;
  for (const double xi : xis) {
    for (const double eta : etas) {
      const Sinusoid g = sinusoidAt(s, xi, eta);
      const double ab = std::fabs(g.a) + std::fabs(g.b);
      const double tolerance = 8 * u * ab + coefficientError;
      double m = std::min(g.a * sinLo + g.b * cosLo, g.a * sinHi + g.b * cosHi);
      const double slopeLo = g.a * cosLo - g.b * sinLo;
      const double slopeHi = g.a * cosHi - g.b * sinHi;
      if (slopeLo < tolerance && slopeHi > -tolerance) {
        m = std::min(m, -std::sqrt(g.a * g.a + g.b * g.b));
      }
      least = first ? m : std::min(least, m);
      size = std::max(size, ab);
      first = false;
    }
  }
  return {least, 8 * u * size + coefficientError};
}

}  // namespace

LinearLeast leastOnLines(const SettledSums& s, const Cell& cell, Point origin) {
  if (s.onLines == 0) return {0.0, 0.0};
  return leastOnLinesAt(s, cell, origin, std::sin(cell.angle.lo), std::cos(cell.angle.lo),
                        std::sin(cell.angle.hi), std::cos(cell.angle.hi));
}

double onLinesAtCentre(const SettledSums& s, const CellFrame& frame, Point origin) {
  if (s.onLines == 0) return 0.0;
  const Sinusoid g = sinusoidAt(s, frame.xc - origin.x, frame.yc - origin.y);
  return g.a * frame.sinC + g.b * frame.cosC;
}

double safeCornerCost(const SettledSums& s, const CornerSums& corners, std::size_t open,
                      std::size_t points, const CellFrame& f, Point origin) {
  const double xis[2] = {(f.xc - origin.x) - f.hx, (f.xc - origin.x) + f.hx};
  const double etas[2] = {(f.yc - origin.y) - f.hy, (f.yc - origin.y) + f.hy};
  // The settled points' sinusoid at each corner, rounded as in
  // leastOnLines; the corners' own offsets round by a few u of the
  // half-widths beside their size.
  const double xiMax = std::max(std::fabs(xis[0]), std::fabs(xis[1])) + f.hx;
  const double etaMax = std::max(std::fabs(etas[0]), std::fabs(etas[1])) + f.hy;
  const double sumsSize = std::fabs(s.x1) + std::fabs(s.y1) + std::fabs(s.x2) + std::fabs(s.y2);
  const double coefficientError =
      8 * u * s.rounded +
      8 * u * (sumsSize + (std::fabs(s.n1) + std::fabs(s.n2)) * (xiMax + etaMax));
  double least = INFINITY;
  double settledSize = 0.0;
  for (int c = 0; c < cellCorners; ++c) {
    const int end = c / 4;
    double onLines = 0.0;
    if (s.onLines > 0) {
      const Sinusoid g = sinusoidAt(s, xis[(c / 2) % 2], etas[c % 2]);
      onLines = g.a * f.cornerSin[end] + g.b * f.cornerCos[end];
      settledSize = std::max(settledSize, std::fabs(g.a) + std::fabs(g.b));
    }
    least = std::min(least, onLines + corners.corner[c]);
  }
  const double outliers = static_cast<double>(s.outliers) * f.inlier;
  const double settledError = static_cast<double>(s.onLines) * 16 * u * f.radius;
  const double absolute = 8 * u * settledSize + coefficientError + settledError;
  // Each open point's slack covers the score's rounding of its cost and the
  // pass's of its corners, as for its least; the bend is the arc's.
  const double openSlack = static_cast<double>(open) * f.slack * (1 + 4 * u);
  const double bend = corners.bend * f.bendWidth * (1 + 4 * u);
  const double raw = outliers + least - openSlack - bend;
  // Overflowed or undefined corners say nothing: the points' own least
  // costs bound the cell then.
  if (!std::isfinite(raw)) return 0.0;
  const double size = outliers + settledSize + corners.size + openSlack + bend + absolute;
  const double relative = 8 * (static_cast<double>(points) + 16) * u;
  const double cost = (raw - absolute) - relative * size;
  return std::isfinite(cost) ? std::max(0.0, cost) : 0.0;
}

double safeCellCost(const SettledSums& sums, const LinearLeast& onLines, double openLeast,
                    std::size_t points, const CellFrame& frame) {
  const double outliers = static_cast<double>(sums.outliers) * frame.inlier;
  // A settled point's distance as the score works it out is off by at most
  // about 6 u (|dx| + |dy|) <= 9 u R from the true one (beyond the radius
  // the score takes D, which is no less).
  const double settledError = static_cast<double>(sums.onLines) * 16 * u * frame.radius;
  const double absolute = onLines.error + settledError;
  const double raw = outliers + onLines.least + openLeast;
  // Costs past the largest double: every score in the cell rounds to -inf,
  // its outliers' part alone or its open points' least costs past it too.
  if (raw == INFINITY) return INFINITY;
  const double size = outliers + std::fabs(onLines.least) + openLeast + absolute;
  // The score's sum of up to `points` terms and the bound's own lose at most
  // (points + a few) u of the magnitudes they add.
  const double relative = 8 * (static_cast<double>(points) + 16) * u;
  return std::max(0.0, (raw - absolute) - relative * size);
}

bool withinGap(double best, double upper, double gap, double inlierDistance) {
  // A best of -inf (every score it tried overflowed) is proven only by a
  // bound of -inf: the gap's share of it says nothing.
  if (best == -INFINITY) return upper == -INFINITY;
  return upper - best <= gap * std::max(std::fabs(best), inlierDistance);
}

bool halveCell(const Cell& c, double radius, Cell& low, Cell& high) {
  Range Cell::* const sides[3] = {&Cell::x, &Cell::y, &Cell::angle};
  double widths[3] = {c.x.hi - c.x.lo, c.y.hi - c.y.lo, radius * (c.angle.hi - c.angle.lo)};
  // The widest first, of equal widths x, then y, then the angle: a sort of
  // three in place, where std::stable_sort would take room from the heap
  // for every cell.
  int order[3] = {0, 1, 2};
  for (int i = 1; i < 3; ++i) {
    for (int j = i; j > 0 && widths[order[j]] > widths[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  for (const int d : order) {
    const Range& r = c.*sides[d];
    const double mid = 0.5 * r.lo + 0.5 * r.hi;
    if (!(mid > r.lo && mid < r.hi)) continue;
    low = c;
    high = c;
    (low.*sides[d]).hi = mid;
    (high.*sides[d]).lo = mid;
    return true;
  }
  return false;
}

#if MORVANTA_SIMD_X86
// In point_pass_avx2.cc and point_pass_avx512.cc, the files of the certified
// search compiled for AVX2 and for AVX-512.
void avx2PointPass(const CellFrame& frame, const PointBlock& block);
void avx512PointPass(const CellFrame& frame, const PointBlock& block);
#endif

namespace {

using simd::Target;
using simd::variantOf;

#if MORVANTA_SIMD_X86
struct Sse2Bound : simd::Sse2 {
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  // The choices of ChoiceOps: min and max take the second operand when
  // the two compare equal or either is NaN.
  static constexpr bool choosesByMinMax = true;
  static Real lesserOf(Real a, Real b) { return _mm_min_pd(b, a); }
  static Real greaterOf(Real a, Real b) { return _mm_max_pd(b, a); }
};
void boundBlockSse2(const CellFrame& frame, const PointBlock& block) {
  boundBlockOn<Sse2Bound>(frame, block);
}
#endif
struct PortableBound : simd::Portable {
  static unsigned bits(Mask m) {
    unsigned out = 0;
    for (int i = 0; i < width; ++i) out |= (m[i] != 0 ? 1u : 0u) << i;
    return out;
  }
};
void boundBlockPortable(const CellFrame& frame, const PointBlock& block) {
  boundBlockOn<PortableBound>(frame, block);
}

const PointPass pointPassList[] = {
#if MORVANTA_SIMD_X86
    {variantOf(Target::avx512), avx512PointPass},
    {variantOf(Target::avx2), avx2PointPass},
    {variantOf(Target::sse2), boundBlockSse2},
#endif
    {variantOf(Target::portable), boundBlockPortable},
};

}  // namespace

simd::Registry<PointPass> pointPasses() { return simd::registryOf(pointPassList); }

namespace {

// What a sweep keeps for one cell as it goes: its sums, in locals stored
// once at the end (the threads' SweepSums lie side by side, and a store per
// point would bounce their cache lines), and the open points it keeps.
struct CellSweep {
  const CellFrame* frame;
  SweepSums* out;
  SettledSums settled;
  LaneSums lanes;
  std::uint32_t* kept;
  std::size_t keptCount = 0;
};

// Bounds the points of `open` against each of `cells` cells, gathering
// each block of them once: each cell's sums and open points are those of a
// sweep of its own.
void sweepCells(PointSpan points, Point origin, const std::uint32_t* open, std::size_t count,
                CellSweep* cells, std::size_t cellCount) {
  const PointPass& pass = pointPasses().chosen();
  for (std::size_t c = 0; c < cellCount; ++c) {
    cells[c].out->open.resize(count);
    cells[c].kept = cells[c].out->open.data();
  }
  // A block at a time: the points' bounds, each on its own, on vectors with
  // no branches, their costs summed there lane by lane; then the points it
  // settles and keeps, in order. The last vector's spare lanes repeat a
  // point.
  constexpr std::size_t block = 256;
  static_assert(block % pointBlockWidth == 0, "whole vectors");
  constexpr std::size_t groups = block / pointBlockWidth;
  alignas(64) double px[block], py[block], side[block];
  static_assert(groups <= 32, "a block's groups are bits of 32");
  std::uint8_t line1Bits[groups], line2Bits[groups];
  for (std::size_t b = 0; b < count; b += block) {
    const std::size_t n = std::min(block, count - b);
    const std::uint32_t* index = open + b;
    for (std::size_t k = 0; k < n; ++k) {
      const Point p = points[index[k]];
      px[k] = p.x;
      py[k] = p.y;
    }
    const std::size_t padded = (n + pointBlockWidth - 1) / pointBlockWidth * pointBlockWidth;
    for (std::size_t k = n; k < padded; ++k) {
      px[k] = px[0];
      py[k] = py[0];
    }
    for (std::size_t c = 0; c < cellCount; ++c) {
      CellSweep& cell = cells[c];
      std::uint32_t settledBlocks = 0;
      pass.bound(*cell.frame, {px, py, index, n, cell.kept, &cell.keptCount, side,
                               &cell.settled.outliers, &settledBlocks, line1Bits, line2Bits,
                               &cell.lanes});
      // The sums in a local of their own, which the compiler keeps in
      // registers: in the cell's they went through memory, each addition
      // waiting on the store of the one before.
      SettledSums settled = cell.settled;
      for (std::uint32_t blocks = settledBlocks; blocks != 0; blocks &= blocks - 1) {
        const std::size_t g = static_cast<std::size_t>(__builtin_ctz(blocks));
        const std::size_t first = g * pointBlockWidth;
        // The settled points in order, as their sums' rounding is accounted.
        for (unsigned on = line1Bits[g] | line2Bits[g]; on != 0; on &= on - 1) {
          const int j = __builtin_ctz(on);
          const std::size_t k = first + static_cast<std::size_t>(j);
          settleOnLine(settled, (line1Bits[g] >> j) & 1u ? 1 : 2, side[k], px[k] - origin.x,
                       py[k] - origin.y);
        }
      }
      cell.settled = settled;
    }
  }
  for (std::size_t c = 0; c < cellCount; ++c) {
    CellSweep& cell = cells[c];
    SweepSums& out = *cell.out;
    out.open.resize(cell.keptCount);
    out.settled = cell.settled;
    out.openLeast = laneTotal(cell.lanes.least);
    out.openAtCentre = laneTotal(cell.lanes.atCentre);
    for (int k = 0; k < cellCorners; ++k) out.corners.corner[k] = laneTotal(cell.lanes.corner[k]);
    out.corners.size = laneTotal(cell.lanes.size);
    out.corners.bend = laneTotal(cell.lanes.bend);
  }
}

}  // namespace

void boundSweep(PointSpan points, Point origin, const CellFrame& frame,
                const std::uint32_t* open, std::size_t count, SweepSums& out) {
  CellSweep cell{&frame, &out, {}, {}, nullptr, 0};
  sweepCells(points, origin, open, count, &cell, 1);
}

void boundSweepTwice(PointSpan points, Point origin, const CellFrame& first,
                     const CellFrame& second, const std::uint32_t* open, std::size_t count,
                     SweepSums& outFirst, SweepSums& outSecond) {
  CellSweep cells[2] = {{&first, &outFirst, {}, {}, nullptr, 0},
                        {&second, &outSecond, {}, {}, nullptr, 0}};
  sweepCells(points, origin, open, count, cells, 2);
}

CellCosts cellCosts(const SettledSums& sums, const OpenSums& open, std::size_t points,
                    const Cell& cell, const CellFrame& frame, Point origin) {
  // The frame's corners are the cell's angles' ends.
  const LinearLeast lines =
      sums.onLines == 0
          ? LinearLeast{0.0, 0.0}
          : leastOnLinesAt(sums, cell, origin, frame.cornerSin[0], frame.cornerCos[0],
                           frame.cornerSin[1], frame.cornerCos[1]);
  const double byPoints = safeCellCost(sums, lines, open.least, points, frame);
  const double byCorners = !frame.byCorners ? 0.0 : safeCornerCost(sums, open.corners, open.count, points, frame, origin);
  return {std::max(byPoints, byCorners),
          static_cast<double>(sums.outliers) * frame.inlier + onLinesAtCentre(sums, frame, origin) +
              open.atCentre};
}

}  // namespace morvanta_pso::internal
