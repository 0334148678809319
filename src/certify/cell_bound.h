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
#include <vector>

#include "model/cross_model.h"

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
};

CellFrame frameOf(const Cell& cell, const Tunables& tunables);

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
};

// Inline: the search calls it once a point a cell.
inline PointBound boundPoint(const CellFrame& f, Point p) {
  const double dx = p.x - f.xc;
  const double dy = p.y - f.yc;
  const double adx = std::fabs(dx);
  const double ady = std::fabs(dy);
  const double ax = std::max(0.0, adx - f.hx);
  const double ay = std::max(0.0, ady - f.hy);
  const double D = f.inlier;
  if (ax * ax + ay * ay > f.outlierRadius2) return {PointState::outlier, 0.0, 0.0, D};
  // Signed distances at the centre to line 1 (along u = (cos, sin)) and
  // line 2, a quarter turn on; at an angle t off the centre's and a shift
  // of the centre, line 1's is v1 cos t + v2 sin t less the shift's reach,
  // line 2's v2 cos t - v1 sin t less its reach.
  const double v1 = dx * f.sinC - dy * f.cosC;
  const double v2 = dx * f.cosC + dy * f.sinC;
  const double a1 = std::fabs(v1);
  const double a2 = std::fabs(v2);
  const double atCentre =
      ((a1 > D && a2 > D) || dx * dx + dy * dy > f.radius * f.radius) ? D : std::min(a1, a2);
  const double spread1 = a1 * f.oneMinusCosH + a2 * f.sinH + f.reach1;
  const double spread2 = a2 * f.oneMinusCosH + a1 * f.sinH + f.reach2;
  const double lo1 = a1 - spread1;
  const double lo2 = a2 - spread2;
  const double s = f.slack;
  if (lo1 > D + s && lo2 > D + s) return {PointState::outlier, 0.0, 0.0, D};
  const double rx = adx + f.hx;
  const double ry = ady + f.hy;
  if (rx * rx + ry * ry <= f.settleRadius2) {
    const double hi1 = a1 + spread1;
    const double hi2 = a2 + spread2;
    if (lo1 > s && hi1 <= D - s && hi1 + 2 * s <= lo2) {
      return {PointState::line1, v1 > 0 ? 1.0 : -1.0, 0.0, atCentre};
    }
    if (lo2 > s && hi2 <= D - s && hi2 + 2 * s <= lo1) {
      return {PointState::line2, v2 > 0 ? 1.0 : -1.0, 0.0, atCentre};
    }
  }
  const double least = std::max(0.0, std::min(D, std::min(lo1, lo2) - s));
  return {PointState::open, 0.0, least, atCentre};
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

// Adds `part` (the settled points of one stretch) to `sums`.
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

// What a stretch of a parent's open points adds to a child: the points it
// settles, the open points' least costs and costs at the centre, summed in
// order, and the open points' indices.
struct StretchSums {
  SettledSums settled;
  double openLeast = 0.0;
  double openAtCentre = 0.0;
  std::vector<std::uint32_t> open;
};

// Bounds points[open[0..count-1]] over the cell of `frame` into `out`.
void boundStretch(PointSpan points, Point origin, const CellFrame& frame,
                  const std::uint32_t* open, std::size_t count, StretchSums& out);

// A cell's safe least cost (safeCellCost) and its guide cost at the centre,
// from its settled sums (its ancestors' and its stretches') and its open
// points' sums.
struct CellCosts {
  double least;
  double atCentre;
};
CellCosts cellCosts(const SettledSums& sums, double openLeast, double openAtCentre,
                    std::size_t points, const Cell& cell, const CellFrame& frame, Point origin);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CELL_BOUND_H_
