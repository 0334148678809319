#include "refine/cross_fit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace morvanta_pso::internal {

namespace {

constexpr double pi = 3.14159265358979323846;

// One fit's sums over each line's inliers. Offsets are taken from the
// centre the inliers were classified by, which lies within the radius of
// every one of them: far from the origin the sums keep the digits that
// matter.
struct LineSums {
  std::size_t count = 0;
  double meanX = 0.0;  // mean offset from the classifying centre
  double meanY = 0.0;
  double xx = 0.0;  // scatter about the mean
  double xy = 0.0;
  double yy = 0.0;
};

struct FitSums {
  LineSums first;
  LineSums second;
  double squaredOffsets = 0.0;  // of every inlier from the classifying centre
};

// Two passes in point order: the means, then the scatter about them.
FitSums sumLines(PointSpan points, const std::int8_t* labels, Point centre) {
  FitSums s;
  double sx[3] = {0.0, 0.0, 0.0};
  double sy[3] = {0.0, 0.0, 0.0};
  std::size_t n[3] = {0, 0, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    const double dx = points[i].x - centre.x;
    const double dy = points[i].y - centre.y;
    sx[k] += dx;
    sy[k] += dy;
    ++n[k];
    s.squaredOffsets += dx * dx + dy * dy;
  }
  LineSums* line[3] = {nullptr, &s.first, &s.second};
  for (int k = 1; k <= 2; ++k) {
    line[k]->count = n[k];
    if (n[k] == 0) continue;
    line[k]->meanX = sx[k] / static_cast<double>(n[k]);
    line[k]->meanY = sy[k] / static_cast<double>(n[k]);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    LineSums& l = *line[k];
    const double dx = points[i].x - centre.x - l.meanX;
    const double dy = points[i].y - centre.y - l.meanY;
    l.xx += dx * dx;
    l.xy += dx * dy;
    l.yy += dy * dy;
  }
  return s;
}

// The cross of one fit, its centre as an offset from the classifying one.
struct LineFit {
  FitProblem problem = FitProblem::none;
  double angle = 0.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
};

// For a fixed angle the best centre puts each line through the mean of its
// inliers, and what is left, the first line's scatter across u's normal w
// plus the second's across u, is u^T M u: the angle is M's eigenvector of
// the smaller eigenvalue, in closed form. Of the two angles half a turn
// apart the one nearer `previous` is taken.
LineFit fitLines(const FitSums& s, double previous) {
  LineFit fit;
  const LineSums& a = s.first;
  const LineSums& b = s.second;
  if (a.count + b.count < 4) {
    fit.problem = FitProblem::tooFewInliers;
    return fit;
  }
  if (a.count == 0 || b.count == 0) {
    fit.problem = FitProblem::oneLineOnly;
    return fit;
  }
  const double m11 = a.yy + b.xx;
  const double m22 = a.xx + b.yy;
  const double m12 = b.xy - a.xy;
  const double trace = m11 + m22;
  const double gap = std::sqrt((m11 - m22) * (m11 - m22) + 4.0 * m12 * m12);
  if (!std::isfinite(trace) || !std::isfinite(gap) || !std::isfinite(s.squaredOffsets)) {
    fit.problem = FitProblem::notFinite;
    return fit;
  }
  // The larger eigenvalue is the spread along the lines, the smaller the
  // residuals': a round M leaves the angle free, and a scatter that is
  // rounding alone (identical points) is no spread at all.
  if (!(gap > 1e-9 * trace) || !(trace > 1e-20 * s.squaredOffsets)) {
    fit.problem = FitProblem::noSpread;
    return fit;
  }
  const double best = 0.5 * std::atan2(-2.0 * m12, m22 - m11);
  double turn = best - previous;
  turn -= pi * std::floor(turn / pi + 0.5);
  fit.angle = previous + turn;
  const double c = std::cos(fit.angle);
  const double sn = std::sin(fit.angle);
  // Along u through the second line's mean, along w through the first's.
  const double along = b.meanX * c + b.meanY * sn;
  const double across = -a.meanX * sn + a.meanY * c;
  fit.offsetX = along * c - across * sn;
  fit.offsetY = along * sn + across * c;
  return fit;
}

CrossFit unrefined(const Cross& start, FitProblem problem, int iterations) {
  CrossFit f;
  f.cross = start;
  f.problem = problem;
  f.iterations = iterations;
  const double inf = std::numeric_limits<double>::infinity();
  f.sigma = inf;
  for (int i = 0; i < fitParameters; ++i) {
    f.standardError[i] = inf;
    for (int j = 0; j < fitParameters; ++j) f.covariance[i][j] = i == j ? inf : 0.0;
  }
  return f;
}

// The residuals' spread and the covariance of the fitted cross, whose
// inliers `labels` were classified around `classifiedAt`.
void addUncertainty(PointSpan points, const std::int8_t* labels, const FitSums& s,
                    Point classifiedAt, CrossFit& f) {
  const double x0 = f.cross.x;
  const double y0 = f.cross.y;
  const double c = std::cos(f.cross.angle);
  const double sn = std::sin(f.cross.angle);
  double squares = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    const double dx = points[i].x - x0;
    const double dy = points[i].y - y0;
    // The first line's residual is across it (along w), the second's along u.
    const double r = k == 1 ? -dx * sn + dy * c : dx * c + dy * sn;
    squares += r * r;
  }
  const double n = static_cast<double>(f.inliers);
  const double variance = squares / (n - 3.0);
  f.sigma = std::sqrt(variance);

  // J^T J in the cross's own frame (shifts along u and w, the angle) is
  // [[n2, 0, -T2], [0, n1, T1], [-T2, T1, S]], T the sums of the inliers'
  // places along their lines from the centre; its inverse in closed form
  // through the spread along the lines about their means,
  // q = S - T1^2/n1 - T2^2/n2.
  const LineSums& a = s.first;
  const LineSums& b = s.second;
  const double ox = x0 - classifiedAt.x;
  const double oy = y0 - classifiedAt.y;
  const double t1 = (a.meanX - ox) * c + (a.meanY - oy) * sn;
  const double t2 = -(b.meanX - ox) * sn + (b.meanY - oy) * c;
  const double q = (a.xx * c * c + 2.0 * a.xy * c * sn + a.yy * sn * sn) +
                   (b.xx * sn * sn - 2.0 * b.xy * c * sn + b.yy * c * c);
  const double n1 = static_cast<double>(a.count);
  const double n2 = static_cast<double>(b.count);
  const double uu = 1.0 / n2 + t2 * t2 / q;
  const double ww = 1.0 / n1 + t1 * t1 / q;
  const double uw = -t1 * t2 / q;
  const double ua = t2 / q;
  const double wa = -t1 / q;
  const double aa = 1.0 / q;
  // Into x and y: x = x0 + du * u.x + dw * w.x, u = (c, s), w = (-s, c).
  FitCovariance& v = f.covariance;
  v[0][0] = variance * (c * c * uu - 2.0 * c * sn * uw + sn * sn * ww);
  v[1][1] = variance * (sn * sn * uu + 2.0 * c * sn * uw + c * c * ww);
  v[0][1] = variance * (c * sn * uu + (c * c - sn * sn) * uw - c * sn * ww);
  v[1][0] = v[0][1];
  v[0][2] = variance * (c * ua - sn * wa);
  v[1][2] = variance * (sn * ua + c * wa);
  v[2][0] = v[0][2];
  v[2][1] = v[1][2];
  v[2][2] = variance * aa;
  for (int i = 0; i < fitParameters; ++i) f.standardError[i] = std::sqrt(v[i][i]);
}

bool allFinite(const CrossFit& f) {
  bool finite = std::isfinite(f.cross.x) && std::isfinite(f.cross.y) &&
                std::isfinite(f.cross.angle) && std::isfinite(f.sigma);
  for (int i = 0; i < fitParameters; ++i) {
    finite = finite && std::isfinite(f.standardError[i]);
    for (int j = 0; j < fitParameters; ++j) finite = finite && std::isfinite(f.covariance[i][j]);
  }
  return finite;
}

// The angle into the quarter turn the start's lies in, [k q - pi/4, k q +
// pi/4) with q a quarter turn, as canonicalAngle folds into k = 0: a
// canonical start gives a canonical cross. A quarter turn on, the lines
// trade places; the covariance is the same, the score is taken again.
void foldIntoStartsTurn(double startAngle, PointSpan points, const Tunables& tunables,
                        CrossFit& f) {
  const double quarter = pi / 2;
  const double turns =
      std::floor((f.cross.angle + pi / 4) / quarter) - std::floor((startAngle + pi / 4) / quarter);
  if (turns == 0.0) return;
  f.cross.angle -= quarter * turns;
  if (std::fmod(turns, 2.0) != 0.0) std::swap(f.firstLineInliers, f.secondLineInliers);
  f.cross.fitness = crossFitness(points, {f.cross.x, f.cross.y, f.cross.angle}, tunables);
}

}  // namespace

CrossFit refineCross(PointSpan points, const Cross& start, const Tunables& tunables) {
  if (!std::isfinite(start.x) || !std::isfinite(start.y) || !std::isfinite(start.angle)) {
    return unrefined(start, FitProblem::notFinite, 0);
  }
  std::vector<std::int8_t> labels(points.size());
  std::vector<std::int8_t> next(points.size());
  ParamVector at = {start.x, start.y, start.angle};
  classifyPoints(points, at, tunables, labels.data());

  int iterations = 0;
  bool converged = false;
  FitSums sums;
  Point classifiedAt{};
  while (iterations < maxFitIterations) {
    classifiedAt = {at[0], at[1]};
    sums = sumLines(points, labels.data(), classifiedAt);
    const LineFit fit = fitLines(sums, at[2]);
    ++iterations;
    if (fit.problem != FitProblem::none) return unrefined(start, fit.problem, iterations);
    at = {classifiedAt.x + fit.offsetX, classifiedAt.y + fit.offsetY, fit.angle};
    classifyPoints(points, at, tunables, next.data());
    if (std::memcmp(next.data(), labels.data(), labels.size()) == 0) {
      converged = true;
      break;
    }
    if (iterations < maxFitIterations) labels.swap(next);
  }
  // At the cap `labels` still holds the inliers the last cross was fitted to.

  CrossFit f;
  f.cross = {at[0], at[1], at[2], crossFitness(points, at, tunables)};
  f.refined = true;
  f.converged = converged;
  f.iterations = iterations;
  f.firstLineInliers = sums.first.count;
  f.secondLineInliers = sums.second.count;
  f.inliers = sums.first.count + sums.second.count;
  addUncertainty(points, labels.data(), sums, classifiedAt, f);
  if (!allFinite(f)) return unrefined(start, FitProblem::notFinite, iterations);
  foldIntoStartsTurn(start.angle, points, tunables, f);
  return f;
}

}  // namespace morvanta_pso::internal
