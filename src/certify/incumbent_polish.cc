#include "certify/incumbent_polish.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "search/simplex_polish.h"

namespace morvanta_pso::internal::certify {

namespace {

constexpr double quarterTurn = 1.5707963267948966;

double clampTo(double v, const Range& r) { return std::min(std::max(v, r.lo), r.hi); }

// The nearest point to (x, y), the first of equal ones; false where none is
// inside the cell.
bool nearestPointIn(PointSpan points, const Cell& cell, double x, double y, Point& nearest) {
  bool found = false;
  double best = INFINITY;
  for (const Point& p : points) {
    if (!(p.x >= cell.x.lo && p.x <= cell.x.hi && p.y >= cell.y.lo && p.y <= cell.y.hi)) continue;
    const double dx = p.x - x, dy = p.y - y;
    const double d = dx * dx + dy * dy;
    if (!found || d < best) {
      best = d;
      nearest = p;
      found = true;
    }
  }
  return found;
}

}  // namespace

ParamVector placeInRoom(const PolishRoom& room, const ParamVector& at) {
  const Range& a = room.cell.angle;
  double angle = at[2];
  if (std::isfinite(angle)) angle -= quarterTurn * std::floor((angle - a.lo) / quarterTurn);
  if (!(angle >= a.lo)) angle = a.lo;
  if (angle > a.hi) angle = a.hi;
  return {clampTo(at[0], room.cell.x), clampTo(at[1], room.cell.y), angle};
}

Cross polishIncumbent(PointSpan points, const PolishRoom& room, const Cross& start,
                      const BatchFitness& score, long long budget, long long& asked) {
  Cross best = start;
  Point p{0.0, 0.0};
  if (budget > 0 && nearestPointIn(points, room.cell, start.x, start.y, p) &&
      (p.x != start.x || p.y != start.y)) {
    const ParamVector snapped = {p.x, p.y, start.angle};
    double s;
    score(&snapped, 1, &s);
    ++asked;
    --budget;
    if (s > best.fitness) best = {p.x, p.y, start.angle, s};
  }
  const double d = room.tunables.inlierDistance;
  const double step = 0.5 * d;
  const double turn = room.lever > 0 ? std::min(0.5, step / room.lever) : 0.5;
  if (budget < 4 || !(step > 0) || !std::isfinite(step)) return best;
  const Placement place = [&room](const ParamVector& at) { return placeInRoom(room, at); };
  const Polished got = polishSimplex({best.x, best.y, best.angle}, best.fitness,
                                     {step, step, turn}, place, score, budget);
  asked += got.asked;
  if (got.fitness > best.fitness) best = {got.best[0], got.best[1], got.best[2], got.fitness};
  return best;
}

}  // namespace morvanta_pso::internal::certify
