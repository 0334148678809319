// A lower bound on the cost of every cross in a cell of (x, y, angle), safe
// in floating point: no cross in the cell, scored by crossFitness, costs
// less (scores more) than the bound says.
//
// A point's part: it is an outlier for certain (cost D) when it lies beyond
// the radius of the whole cell or beyond D of both lines everywhere in it;
// it is settled on a line when, everywhere in the cell, it lies within the
// radius, within D of that line, nearer that line and on one side of it, so
// that it costs that line's signed distance times its side, an expression
// whose sum over the settled points has a closed-form minimum over the cell;
// otherwise it is open and costs at least its least distance to a line over
// the cell (or D). A settled point stays settled in every cell inside.
//
// The open points together: each costs at least min(s1 d1, s2 d2, D), d1
// and d2 its signed distances to the lines and s1, s2 their signs at the
// cell's centre (|d| >= s d for either sign; beyond the radius the cost is
// D). For a fixed angle that is a least of affine functions of the centre,
// concave, so its sum is least at a corner of the centres; along the angle
// s d is a sinusoid whose second derivative is -s d, concave where s d > 0,
// so that where a point's sign may change in the cell the sum bends up by at
// most M = the sum over those points of max(-s d) <= -lo (lo the least of
// s d over the cell, as for the point's least), and over an arc of
// half-width h it lies above the lesser of its ends less M h^2 / 2. The
// settled points' sum is concave along the angle too (each s d > 0). So the
// cell's cost is at least the least, over its eight corners, of every
// point's part there, less that bend: exact where the points keep their
// signs, which sums of each point's own least are not (a cell bounded both
// ways keeps the larger). Cells no more than a few D wide are bounded so;
// in wider ones the corners' costs are the lower.
//
// Rounding: every test that settles a point and every open point's least
// cost carry a slack of 128 u (R + D + the cell's half-widths), u = 2^-53,
// which covers the rounding of the score's sine, cosine, differences and
// products as well as the bound's own (each is a few u of the offsets, which
// are at most about 2 R + the half-widths for a point not beyond the
// radius). The sums of settled points carry a running account of the
// magnitudes their additions rounded. The cell's total loses a relative
// 8 (n + 16) u for the n-term sums of the score and of the bound. See
// safeCellCost.
#ifndef MORVANTA_CELL_BOUND_H_
#define MORVANTA_CELL_BOUND_H_

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "model/cross_model.h"
#include "simd/ops_scalar.h"
#include "simd/registry.h"

namespace morvanta_pso::internal {

// lo <= v <= hi, both ends doubles: a cell's side.
struct Range {
  double lo;
  double hi;
};

// The crosses with centres in x by y and first-line angles in `angle`
// (a range shorter than half a turn).
struct Cell {
  Range x;
  Range y;
  Range angle;
};

// The unit of rounding of a double.
constexpr double roundingUnit = 1.1102230246251565e-16;  // 2^-53

// What the pass over a cell's points needs of the cell, worked out once.
struct CellFrame {
  double xc, yc, tc;   // the centre
  double hx, hy, h;    // half-widths, rounded up: the cell lies within them
  double sinC, cosC;   // of the centre's angle
  double oneMinusCosH, sinH;
  // How far the centre's half-widths reach along line 1's and line 2's
  // normal at any angle of the cell.
  double reach1, reach2;
  double slack;          // a point's rounding allowance
  double outlierRadius2; // beyond this squared distance from the whole cell: an outlier
  double settleRadius2;  // within this from every centre: inside the radius
  double inlier;         // D
  double radius;         // R
  // The corners' angles are the cell's ends, their centres xc +- hx,
  // yc +- hy: their sines and cosines, and for corner c (the angle's end
  // c / 4, the x side (c / 2) % 2, the y side c % 2, low first) the shift of
  // line 1's and line 2's signed distance from the centre's (xc, yc) at
  // that angle.
  double cornerSin[2], cornerCos[2];
  double cornerShift1[8], cornerShift2[8];
  double bendWidth;  // h^2 / 2, rounded up
  bool byCorners;    // whether the cell is bounded by its corners too
};

CellFrame frameOf(const Cell& cell, const Tunables& tunables);

// A cell's corners: two angles by two x by two y.
constexpr int cellCorners = 8;

// What a point is over a cell.
enum class PointState : std::uint8_t { outlier, line1, line2, open };

struct PointBound {
  PointState state;
  // line1, line2: the side, +1 or -1, of the line's signed distance
  // (dx sin - dy cos for line 1, dx cos + dy sin for line 2).
  double side;
  // open: the least cost over the cell, rounded down (0 otherwise).
  double least;
  // The point's cost at the cell's centre, as the score would take it
  // (rounding aside): a guide to which centres to score.
  double atCentre;
  // open: min(s1 d1, s2 d2, D) at each corner, a bound on its magnitude
  // and the point's bend along the angle (0 otherwise).
  double corner[cellCorners];
  double size;
  double bend;
};

// The point bound on lanes, over the lane operations Ops of src/simd/:
// Ops::Real is one double (simd::Scalar, with bool masks) or a vector of
// doubles, added, subtracted and multiplied as GCC's and Clang's vector
// extensions do, lane by lane. Every operation is the IEEE operation of
// each lane in turn and each choice picks one of its operands, so a lane's
// bits are those of the one-double bound, on every target.

// What a point (or each lane's point) is over a cell: which of outlier,
// line 1, line 2 and open it is, and PointBound's side, and the open
// point's atCentre, least, corner costs, size and bend (in the other lanes
// whatever the arithmetic gave: the sums take the open lanes alone).
template <class Ops>
struct PointLanes {
  typename Ops::Mask outlier, line1, line2, open;
  typename Ops::Real side, least, atCentre;
  typename Ops::Real corner[cellCorners];
  typename Ops::Real size, bend;
};

// std::max's and std::min's choices: b when a < b, a otherwise; b when
// b < a, a otherwise. Ops that say choosesByMinMax make them with their
// lesserOf and greaterOf (the x86 min and max, whose choices are these,
// NaNs and signed zeros included, in one instruction where a compare and a
// blend take two).
template <class Ops, class = void>
struct ChoiceOps {
  typedef typename Ops::Real L;
  static L larger(L a, L b) { return Ops::pick(Ops::greater(b, a), b, a); }
  static L smaller(L a, L b) { return Ops::pick(Ops::greater(a, b), b, a); }
};
template <class Ops>
struct ChoiceOps<Ops, std::enable_if_t<Ops::choosesByMinMax>> {
  typedef typename Ops::Real L;
  static L larger(L a, L b) { return Ops::greaterOf(a, b); }
  static L smaller(L a, L b) { return Ops::lesserOf(a, b); }
};

template <class Ops>
inline PointLanes<Ops> boundLanes(const CellFrame& f, typename Ops::Real px,
                                  typename Ops::Real py) {
  typedef typename Ops::Real L;
  const auto larger = [](L a, L b) { return ChoiceOps<Ops>::larger(a, b); };
  const auto smaller = [](L a, L b) { return ChoiceOps<Ops>::smaller(a, b); };
  const auto both = [](auto a, auto b) { return Ops::both(a, b); };
  const L zero = Ops::set(0.0);
  const L D = Ops::set(f.inlier);
  const L s = Ops::set(f.slack);
  const L dx = px - Ops::set(f.xc);
  const L dy = py - Ops::set(f.yc);
  const L adx = Ops::magnitude(dx);
  const L ady = Ops::magnitude(dy);
  const L ax = larger(zero, adx - Ops::set(f.hx));
  const L ay = larger(zero, ady - Ops::set(f.hy));
  const auto beyondRadius = Ops::greater(ax * ax + ay * ay, Ops::set(f.outlierRadius2));
  // Signed distances at the centre to line 1 (along u = (cos, sin)) and
  // line 2, a quarter turn on; at an angle t off the centre's and a shift
  // of the centre, line 1's is v1 cos t + v2 sin t less the shift's reach,
  // line 2's v2 cos t - v1 sin t less its reach.
  const L sinC = Ops::set(f.sinC), cosC = Ops::set(f.cosC);
  const L v1 = dx * sinC - dy * cosC;
  const L v2 = dx * cosC + dy * sinC;
  const L a1 = Ops::magnitude(v1);
  const L a2 = Ops::magnitude(v2);
  const auto farAtCentre =
      Ops::either(both(Ops::greater(a1, D), Ops::greater(a2, D)),
                  Ops::greater(dx * dx + dy * dy, Ops::set(f.radius * f.radius)));
  const L atCentre = Ops::pick(farAtCentre, D, smaller(a1, a2));
  const L oneMinusCosH = Ops::set(f.oneMinusCosH), sinH = Ops::set(f.sinH);
  const L spread1 = a1 * oneMinusCosH + a2 * sinH + Ops::set(f.reach1);
  const L spread2 = a2 * oneMinusCosH + a1 * sinH + Ops::set(f.reach2);
  const L lo1 = a1 - spread1;
  const L lo2 = a2 - spread2;
  const L dPlusS = Ops::set(f.inlier + f.slack);
  const L dMinusS = Ops::set(f.inlier - f.slack);
  const L twoS = Ops::set(2 * f.slack);
  const auto beyondLines = both(Ops::greater(lo1, dPlusS), Ops::greater(lo2, dPlusS));
  const L rx = adx + Ops::set(f.hx);
  const L ry = ady + Ops::set(f.hy);
  const auto inside = Ops::atMost(rx * rx + ry * ry, Ops::set(f.settleRadius2));
  const L hi1 = a1 + spread1;
  const L hi2 = a2 + spread2;
  const auto on1 = both(both(inside, Ops::greater(lo1, s)),
                        both(Ops::atMost(hi1, dMinusS), Ops::atMost(hi1 + twoS, lo2)));
  const auto on2 = both(both(inside, Ops::greater(lo2, s)),
                        both(Ops::atMost(hi2, dMinusS), Ops::atMost(hi2 + twoS, lo1)));
  const L least = larger(zero, smaller(D, smaller(lo1, lo2) - s));
  const auto outlier = Ops::either(beyondRadius, beyondLines);
  const auto line1 = both(Ops::negate(outlier), on1);
  const auto line2 = both(Ops::negate(Ops::either(outlier, on1)), on2);
  const auto open = Ops::negate(Ops::either(Ops::either(outlier, on1), on2));
  const L one = Ops::set(1.0);
  const L minusOne = Ops::set(-1.0);
  const L sign1 = Ops::pick(Ops::greater(v1, zero), one, minusOne);
  const L sign2 = Ops::pick(Ops::greater(v2, zero), one, minusOne);
  const L side = Ops::pick(line1, sign1, Ops::pick(line2, sign2, zero));
  PointLanes<Ops> out{outlier, line1, line2, open, side, least,
                      atCentre, {}, zero, zero};
  // An open point's min(s1 d1, s2 d2, D) at each corner.
  if (!f.byCorners) return out;
  // s (b + shift) is s b + s shift to the bit, s being +-1 and rounding
  // even about 0 (bar the sign of a zero, which no sum of them starting
  // from +0 keeps), and the opposite corners' shifts are each other's
  // negatives, so each end takes four products a line, not eight.
  for (int end = 0; end < 2; ++end) {
    const L st = Ops::set(f.cornerSin[end]), ct = Ops::set(f.cornerCos[end]);
    const L base1 = sign1 * (dx * st - dy * ct);
    const L base2 = sign2 * (dx * ct + dy * st);
    for (int k = 0; k < 2; ++k) {
      const int c = 4 * end + k, opposite = 4 * end + 3 - k;
      const L shift1 = sign1 * Ops::set(f.cornerShift1[c]);
      const L shift2 = sign2 * Ops::set(f.cornerShift2[c]);
      out.corner[c] = smaller(smaller(base1 + shift1, base2 + shift2), D);
      out.corner[opposite] = smaller(smaller(base1 - shift1, base2 - shift2), D);
    }
  }
  // |min(s1 d1, s2 d2, D)| is at most the larger of D and the farthest
  // either line lies; the bend, that of each line whose sign may change:
  // -s d where s d < 0, at most -lo, s d being no less than lo in the cell.
  const L bend1 = Ops::pick(Ops::greater(lo1, s), zero, s - lo1);
  const L bend2 = Ops::pick(Ops::greater(lo2, s), zero, s - lo2);
  out.size = larger(D, larger(hi1, hi2)) + s;
  out.bend = larger(bend1, bend2);
  return out;
}

// The sums a pass keeps of the points it bounds, lane by lane: the k-th
// point of a sweep is added to lane k % pointBlockWidth of each, in order,
// whatever the vectors' width, so that every pass gives the same bits, and
// the lanes are added together in order at the sweep's end. Lanes of
// their own let the additions run side by side in the pass's vectors,
// where one sum in order waited on each addition before the next; any
// order of an n-term sum rounds by at most (n - 1) u of its magnitudes,
// which the cell's relative loss covers. The open points' least costs and
// costs at the centre, and with corners their corners' costs, sizes and
// bends (each 0 for the other points).
constexpr std::size_t pointBlockWidth = 8;
struct LaneSums {
  double least[pointBlockWidth] = {};
  double atCentre[pointBlockWidth] = {};
  double corner[cellCorners][pointBlockWidth] = {};
  double size[pointBlockWidth] = {};
  double bend[pointBlockWidth] = {};
};

// The lanes of one sum added together, in order.
inline double laneTotal(const double (&lanes)[pointBlockWidth]) {
  double total = lanes[0];
  for (std::size_t j = 1; j < pointBlockWidth; ++j) total += lanes[j];
  return total;
}

// Bounds points (px[k], py[k]), k < count <= 32 pointBlockWidth, as
// boundPoint does: each one's side into `side`, its costs added to `sums`,
// its outliers counted on at *outliers, and for each block g of
// pointBlockWidth points, bit j for its j-th, which are settled on line 1
// and on line 2, bit g of *settledBlocks set where any is; the open ones'
// `index` go on at kept[*keptCount] in order, the count moved past them (a
// block writes no further on than one place a point of it: kept needs room
// for count more). The arrays hold whole blocks; the spare lanes of the
// last (any finite points) are bounded but neither marked, counted, summed
// nor kept. The passes' Ops have bits(mask), a lane's bit each.
struct PointBlock {
  const double* px;
  const double* py;
  const std::uint32_t* index;
  std::size_t count;
  std::uint32_t* kept;
  std::size_t* keptCount;
  double* side;
  std::uint64_t* outliers;
  std::uint32_t* settledBlocks;
  std::uint8_t* line1;
  std::uint8_t* line2;
  LaneSums* sums;
};

// The bits set of a byte: the CPU's count where the build takes it, a table
// of nibbles otherwise (the library's call would cost more).
inline unsigned bitsInByte(unsigned byte) {
#ifdef __POPCNT__
  return static_cast<unsigned>(__builtin_popcount(byte));
#else
  static constexpr std::uint8_t nibble[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  return nibble[byte & 15u] + nibble[byte >> 4];
#endif
}

// sum + x in the lanes of `where`, sum in the others: an addition under the
// mask where Ops say addsUnderMask, otherwise x's lanes outside it taken
// to 0 first. The same bits: a lane's sum starts from +0, and a sum of
// doubles from +0 is never -0, so adding 0 leaves it as it is.
template <class Ops, class = void>
struct MaskedSum {
  typedef typename Ops::Real L;
  static L add(typename Ops::Mask where, L sum, L x) {
    return sum + Ops::pick(where, x, Ops::set(0.0));
  }
};
template <class Ops>
struct MaskedSum<Ops, std::enable_if_t<Ops::addsUnderMask>> {
  typedef typename Ops::Real L;
  static L add(typename Ops::Mask where, L sum, L x) { return Ops::addWhere(where, sum, x); }
};

// Writes index[j] for each bit j of `open` (a block's open points, among
// its `real` ones) at kept[0...] in order: with the CPU's compress where
// Ops say keepsByCompress, otherwise every index written and the place
// moved by the open ones, with no branch on a coin toss. Returns how many.
template <class Ops, class = void>
struct KeptIndices {
  static std::size_t keep(const std::uint32_t* index, unsigned real, unsigned open,
                          std::uint32_t* kept) {
    std::size_t count = 0;
    if (real == 0xffu) {
      for (std::size_t j = 0; j < pointBlockWidth; ++j) {
        kept[count] = index[j];
        count += (open >> j) & 1u;
      }
    } else {
      for (std::size_t j = 0; (real >> j) & 1u; ++j) {
        kept[count] = index[j];
        count += (open >> j) & 1u;
      }
    }
    return count;
  }
};
template <class Ops>
struct KeptIndices<Ops, std::enable_if_t<Ops::keepsByCompress>> {
  static std::size_t keep(const std::uint32_t* index, unsigned real, unsigned open,
                          std::uint32_t* kept) {
    return Ops::keep(index, real, open, kept);
  }
};

template <class Ops, bool byCorners>
inline void boundBlocksOn(const CellFrame& frame, const PointBlock& b) {
  typedef typename Ops::Real L;
  constexpr int vectors = static_cast<int>(pointBlockWidth) / Ops::width;
  static_assert(vectors * Ops::width == static_cast<int>(pointBlockWidth), "a block is whole vectors");
  LaneSums& sums = *b.sums;
  L least[vectors], atCentre[vectors], corner[cellCorners][vectors], size[vectors], bend[vectors];
  for (int j = 0; j < vectors; ++j) {
    least[j] = Ops::load(sums.least + j * Ops::width);
    atCentre[j] = Ops::load(sums.atCentre + j * Ops::width);
    for (int c = 0; c < cellCorners; ++c) corner[c][j] = Ops::load(sums.corner[c] + j * Ops::width);
    size[j] = Ops::load(sums.size + j * Ops::width);
    bend[j] = Ops::load(sums.bend + j * Ops::width);
  }
  alignas(64) static constexpr double lane[pointBlockWidth] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::size_t keptCount = *b.keptCount;
  std::uint64_t outliers = 0;
  std::uint32_t settledBlocks = 0;
  for (std::size_t k = 0; k < b.count; k += pointBlockWidth) {
    const bool whole = k + pointBlockWidth <= b.count;
    const L left = Ops::set(static_cast<double>(b.count - k));
    unsigned outlier = 0, line1 = 0, line2 = 0, opens = 0;
    for (int j = 0; j < vectors; ++j) {
      const std::size_t at = k + static_cast<std::size_t>(j * Ops::width);
      const PointLanes<Ops> l = boundLanes<Ops>(frame, Ops::load(b.px + at), Ops::load(b.py + at));
      Ops::store(b.side + at, l.side);
      const int shift = j * Ops::width;
      outlier |= Ops::bits(l.outlier) << shift;
      line1 |= Ops::bits(l.line1) << shift;
      line2 |= Ops::bits(l.line2) << shift;
      opens |= Ops::bits(l.open) << shift;
      // The costs are 0 but for open points; a spare lane is none.
      typename Ops::Mask open = l.open;
      if (!whole) open = Ops::both(open, Ops::greater(left, Ops::load(lane + j * Ops::width)));
      least[j] = MaskedSum<Ops>::add(open, least[j], l.least);
      atCentre[j] = MaskedSum<Ops>::add(open, atCentre[j], l.atCentre);
      if (byCorners) {
        for (int c = 0; c < cellCorners; ++c) {
          corner[c][j] = MaskedSum<Ops>::add(open, corner[c][j], l.corner[c]);
        }
        size[j] = MaskedSum<Ops>::add(open, size[j], l.size);
        bend[j] = MaskedSum<Ops>::add(open, bend[j], l.bend);
      }
    }
    const unsigned real = whole ? 0xffu : (1u << (b.count - k)) - 1;
    const std::size_t g = k / pointBlockWidth;
    outliers += bitsInByte(outlier & real);
    b.line1[g] = static_cast<std::uint8_t>(line1 & real);
    b.line2[g] = static_cast<std::uint8_t>(line2 & real);
    settledBlocks |= static_cast<std::uint32_t>(((line1 | line2) & real) != 0) << g;
    keptCount += KeptIndices<Ops>::keep(b.index + k, real, opens & real, b.kept + keptCount);
  }
  *b.keptCount = keptCount;
  *b.outliers += outliers;
  *b.settledBlocks = settledBlocks;
  for (int j = 0; j < vectors; ++j) {
    Ops::store(sums.least + j * Ops::width, least[j]);
    Ops::store(sums.atCentre + j * Ops::width, atCentre[j]);
    for (int c = 0; c < cellCorners; ++c) Ops::store(sums.corner[c] + j * Ops::width, corner[c][j]);
    Ops::store(sums.size + j * Ops::width, size[j]);
    Ops::store(sums.bend + j * Ops::width, bend[j]);
  }
}

template <class Ops>
inline void boundBlockOn(const CellFrame& frame, const PointBlock& b) {
  if (frame.byCorners) {
    boundBlocksOn<Ops, true>(frame, b);
  } else {
    boundBlocksOn<Ops, false>(frame, b);
  }
}

// The passes over blocks, one an instruction set, the same bits each,
// widest first; the search takes the widest no wider than the chosen target
// (simd/targets.h) that the CPU runs.
struct PointPass : simd::Variant {
  void (*bound)(const CellFrame& frame, const PointBlock& block);
};
simd::Registry<PointPass> pointPasses();

// Inline: the search's pass runs boundLanes on vectors of points; this is
// one point's.
inline PointBound boundPoint(const CellFrame& f, Point p) {
  const PointLanes<simd::Scalar> b = boundLanes<simd::Scalar>(f, p.x, p.y);
  const PointState state = b.outlier ? PointState::outlier
                           : b.line1 ? PointState::line1
                           : b.line2 ? PointState::line2
                                     : PointState::open;
  const bool open = state == PointState::open;
  PointBound out{state, b.side, open ? b.least : 0.0, b.outlier ? f.inlier : b.atCentre, {},
                 open ? b.size : 0.0, open ? b.bend : 0.0};
  for (int c = 0; c < cellCorners; ++c) out.corner[c] = open ? b.corner[c] : 0.0;
  return out;
}

// The settled points of a cell and all its ancestors: the outliers counted,
// and for each line the sums over its settled points of side, side * qx and
// side * qy, where q is the point less the search's origin.
struct SettledSums {
  std::uint64_t outliers = 0;
  std::uint64_t onLines = 0;
  double n1 = 0, x1 = 0, y1 = 0;
  double n2 = 0, x2 = 0, y2 = 0;
  // The magnitudes that the additions to the sums rounded: their error is
  // at most 4 u times this.
  double rounded = 0;
};

// Adds a point settled on `line` (1 or 2) with `side`, q = p - origin.
inline void settleOnLine(SettledSums& sums, int line, double side, double qx, double qy) {
  ++sums.onLines;
  if (line == 1) {
    sums.n1 += side;
    sums.x1 += side * qx;
    sums.y1 += side * qy;
    sums.rounded += std::fabs(sums.x1) + std::fabs(sums.y1) + std::fabs(qx) + std::fabs(qy);
  } else {
    sums.n2 += side;
    sums.x2 += side * qx;
    sums.y2 += side * qy;
    sums.rounded += std::fabs(sums.x2) + std::fabs(sums.y2) + std::fabs(qx) + std::fabs(qy);
  }
}

// Adds `part` (the settled points of one sweep) to `sums`.
void addSettled(SettledSums& sums, const SettledSums& part);

// The least, over the cell, of the settled points' cost on their lines
// (their count of outliers aside), and an upper bound on its rounding.
struct LinearLeast {
  double least;
  double error;
};
LinearLeast leastOnLines(const SettledSums& sums, const Cell& cell, Point origin);

// The settled points' cost on their lines at the cell's centre.
double onLinesAtCentre(const SettledSums& sums, const CellFrame& frame, Point origin);

// The least cost over the cell of every cross, safe in floating point:
// every crossFitness of a cross in the cell is at most minus this, for a
// score of `points` points. `openLeast` is the sum of the open points'
// least costs.
double safeCellCost(const SettledSums& sums, const LinearLeast& onLines, double openLeast,
                    std::size_t points, const CellFrame& frame);

// Whether `best` is within the gap of `upper`: upper - best at most
// gap * max(|best|, inlierDistance), the cost of one outlier setting the
// scale near a perfect fit.
bool withinGap(double best, double upper, double gap, double inlierDistance);

// Halves the cell along the largest of its x, y and radius * angle widths
// (the first of equal ones) into low and high; false when no width can be
// halved in doubles.
bool halveCell(const Cell& cell, double radius, Cell& low, Cell& high);

// The open points' costs at a cell's corners, their sizes and bends, each
// summed in order.
struct CornerSums {
  double corner[cellCorners] = {};
  double size = 0.0;
  double bend = 0.0;
};
void addCorners(CornerSums& sums, const CornerSums& part);

// What a sweep (a strip of a parent's open points bounded against a
// child) adds to the child: the points it settles, the open points' least
// costs, costs at the centre and corner sums, summed in order, and the open
// points' indices. A cache line each: threads write
// neighbouring ones at once.
struct alignas(64) SweepSums {
  SettledSums settled;
  double openLeast = 0.0;
  double openAtCentre = 0.0;
  CornerSums corners;
  std::vector<std::uint32_t> open;
};

// Bounds points[open[0..count-1]] over the cell of `frame` into `out`, with
// the chosen one of pointPasses().
void boundSweep(PointSpan points, Point origin, const CellFrame& frame,
                const std::uint32_t* open, std::size_t count, SweepSums& out);

// The same points bounded against two cells (a parent's two children), as
// two boundSweep calls would, the same bits, the points gathered once.
void boundSweepTwice(PointSpan points, Point origin, const CellFrame& first,
                     const CellFrame& second, const std::uint32_t* open, std::size_t count,
                     SweepSums& outFirst, SweepSums& outSecond);

// The least cost over the cell by its corners (see the head of this file),
// safe in floating point as safeCellCost is: `open` open points with the
// corner sums `corners`, the settled points of `sums`.
double safeCornerCost(const SettledSums& sums, const CornerSums& corners, std::size_t open,
                      std::size_t points, const CellFrame& frame, Point origin);

// What is known of a cell's open points: their count and sums.
struct OpenSums {
  std::size_t count = 0;
  double least = 0.0;
  double atCentre = 0.0;
  CornerSums corners;
};

// A cell's safe least cost (the larger of safeCellCost and safeCornerCost)
// and its guide cost at the centre, from its settled sums (its ancestors'
// and its sweeps') and its open points' sums.
struct CellCosts {
  double least;
  double atCentre;
};
CellCosts cellCosts(const SettledSums& sums, const OpenSums& open, std::size_t points,
                    const Cell& cell, const CellFrame& frame, Point origin);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CELL_BOUND_H_
