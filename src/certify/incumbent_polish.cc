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

// Points a turn of the lines onto may try, from one centre.
constexpr int turnsTried = 8;

// atan(t) for |t| <= 1/64 in plain arithmetic, to the last bit or so there:
// the angle a turn onto a point needs depends on no library.
double smallAtan(double t) {
  const double t2 = t * t;
  return t - t * t2 * (1.0 / 3 - t2 * (1.0 / 5 - t2 * (1.0 / 7)));
}

// A best cross of a sum of distances, as a least-absolute fit, has its
// lines through points. From centre (x, y) at `angle`: the angles that
// turn the nearer line onto each of the few points whose turn is least,
// nonzero and small, each at least the inlier distance from the centre
// and within the radius. The angle's sine and cosine are the scorer's.
int turnsOntoPoints(PointSpan points, const Tunables& t, double x, double y, double angle,
                    double* turns) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double near = t.inlierDistance * t.inlierDistance;
  const double far = t.crossRadius * t.crossRadius;
  double best[turnsTried];
  int count = 0;
  for (const Point& p : points) {
    const double dx = p.x - x, dy = p.y - y;
    const double r2 = dx * dx + dy * dy;
    if (!(r2 >= near && r2 <= far)) continue;
    const double a = dx * c + dy * s;   // along the first line
    const double b = dy * c - dx * s;   // along the second
    // The first line through p turns by atan(b / a), the second by atan(-a / b).
    const double turn = std::fabs(a) >= std::fabs(b) ? b / a : -a / b;
    if (!(turn != 0.0 && std::fabs(turn) <= 1.0 / 64)) continue;
    const double size = std::fabs(turn);
    int at = count < turnsTried ? count++ : turnsTried;
    if (at == turnsTried) {
      if (!(size < std::fabs(best[turnsTried - 1]))) continue;
      at = turnsTried - 1;
    }
    while (at > 0 && size < std::fabs(best[at - 1])) {
      best[at] = best[at - 1];
      --at;
    }
    best[at] = turn;
  }
  for (int i = 0; i < count; ++i) turns[i] = angle + smallAtan(best[i]);
  return count;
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
                      const BatchFitness& score, long long budget, long long& asked,
                      bool turnOntoPoints) {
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
  // The turns' candidates are kept out of the simplex's share.
  const long long turns = turnOntoPoints ? std::min<long long>(2 * turnsTried, budget / 2) : 0;
  const Polished got = polishSimplex({best.x, best.y, best.angle}, best.fitness,
                                     {step, step, turn}, place, score, budget - turns);
  asked += got.asked;
  if (got.fitness > best.fitness) best = {got.best[0], got.best[1], got.best[2], got.fitness};
  budget -= got.asked;
  if (turnOntoPoints) best = turnOntoNearPoints(points, room, best, score, budget, asked);
  return best;
}

Cross turnOntoNearPoints(PointSpan points, const PolishRoom& room, const Cross& start,
                         const BatchFitness& score, long long budget, long long& asked) {
  // From the centre, and from the point nearest it, where the lines can
  // pass through two points.
  ParamVector candidates[2 * turnsTried];
  int count = 0;
  Point centres[2] = {{start.x, start.y}, {start.x, start.y}};
  const int centreCount =
      nearestPointIn(points, room.cell, start.x, start.y, centres[1]) &&
              (centres[1].x != start.x || centres[1].y != start.y)
          ? 2
          : 1;
  for (int k = 0; k < centreCount; ++k) {
    double turns[turnsTried];
    const int n = turnsOntoPoints(points, room.tunables, centres[k].x, centres[k].y, start.angle,
                                  turns);
    for (int i = 0; i < n; ++i) {
      candidates[count++] = placeInRoom(room, {centres[k].x, centres[k].y, turns[i]});
    }
  }
  if (count == 0 || budget < count) return start;
  double scores[2 * turnsTried];
  score(candidates, count, scores);
  asked += count;
  Cross best = start;
  for (int i = 0; i < count; ++i) {
    if (scores[i] > best.fitness) {
      best = {candidates[i][0], candidates[i][1], candidates[i][2], scores[i]};
    }
  }
  return best;
}

}  // namespace morvanta_pso::internal::certify
