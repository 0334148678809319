#include "refine/cross_fit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "threads/each_index.h"

namespace morvanta_pso::internal {

namespace {

constexpr double pi = 3.14159265358979323846;

// One fit's sums over each line's inliers. Offsets are taken from the
// centre the inliers were classified by, which lies within the radius of
// every one of them: far from the origin the sums keep the digits that
// matter.
struct LineSums {
  std::size_t count = 0;  // the inliers labelled to the line
  double weight = 0.0;    // their shares of it, with the shared points' shares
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

// Labels beyond classifyPoints' own: an inlier near the centre, within the
// inlier distance of both lines, whose line the data leave open, shared by
// the two lines; it is still nearer the first (sharedFirst) or the second.
// Every other inlier belongs wholly to its nearer line.
constexpr std::int8_t sharedFirst = 3;
constexpr std::int8_t sharedSecond = 4;

// The shared points' shares of the first line, in point order (the second
// line has the rest, 1 - share).
using Shares = std::vector<double>;

// 2^(j/32), j = 0..31, rounded to nearest.
constexpr double twoToTheThirtySeconds[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// e^z for |z| < 40 in plain IEEE operations in the written order, so that
// every CPU and library gives the same bits (the library's exp picks other
// code where the CPU has FMA): z = (32 m + j) ln2/32 + r, ln2/32 in two
// parts (k times the first exact), then 2^m 2^(j/32) e^r, e^r by its Taylor
// polynomial to r^5 for |r| <= ln2/64, a relative 3e-15.
double plainExp(double z) {
  constexpr double thirtyTwoOverLn2 = 0x1.71547652b82fep+5;
  constexpr double stepHi = 0x1.62e42fefa4000p-6;  // 40 bits: k stepHi is exact
  constexpr double stepLo = -0x1.8432a1b0e2634p-48;
  const double k = std::floor(z * thirtyTwoOverLn2 + 0.5);
  const double r = (z - k * stepHi) - k * stepLo;
  const double p =
      1.0 + r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
  const auto whole = static_cast<std::int64_t>(k);
  const std::int64_t j = whole & 31;
  const std::int64_t m = (whole - j) / 32;  // |m| <= 58: 2^m is a normal number
  const std::uint64_t bits = static_cast<std::uint64_t>(m + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return twoToTheThirtySeconds[j] * p * scale;
}

// Past these odds between the lines, e^40, the farther line's share is
// below half an ulp of 1: the point is its nearer line's alone.
constexpr double decidedOdds = 40.0;

// The shares stood still: each within 1e-6 of the last (the same points
// are shared where the labels are the same). Each fit leaves a twentieth
// to a sixth of the way left, so the cross is then within about a millionth
// of its standard errors of the fixed point.
bool sameShares(const Shares& a, const Shares& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!(std::fabs(a[j] - b[j]) <= 1e-6)) return false;
  }
  return true;
}

// The first pass in point order, around the cross `at` whose inliers
// `labels` are (as classifyPoints gives them): the inliers' means, with the
// points within `distance` of both lines marked shared and their shares
// given, under a mixture of the two lines with Gaussian residuals of
// variance `variance` (0: not known yet, every inlier its nearer line's).
// Such a point lies on the first line with odds
// exp((r2^2 - r1^2) / (2 variance)), r1 and r2 its residuals to each. A
// shared point counts to each line with its share, every other inlier
// wholly to its own, so that where no point is shared the sums are those of
// the plain least-squares fit, bit for bit.
FitSums sumMeans(PointSpan points, std::int8_t* labels, const ParamVector& at, double variance,
                 double distance, Shares& shares) {
  FitSums s;
  shares.clear();
  const bool share = variance > 0.0;
  const double c = std::cos(at[2]);
  const double sn = std::sin(at[2]);
  const double twiceVariance = 2.0 * variance;
  double sx[3] = {0.0, 0.0, 0.0};
  double sy[3] = {0.0, 0.0, 0.0};
  double weight[3] = {0.0, 0.0, 0.0};
  std::size_t n[3] = {0, 0, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    const double dx = points[i].x - at[0];
    const double dy = points[i].y - at[1];
    s.squaredOffsets += dx * dx + dy * dy;
    ++n[k];
    if (share) {
      const double r1 = -dx * sn + dy * c;
      const double r2 = dx * c + dy * sn;
      const double z = (r1 * r1 - r2 * r2) / twiceVariance;
      if (std::fabs(r1) <= distance && std::fabs(r2) <= distance && std::fabs(z) < decidedOdds) {
        labels[i] = k == 1 ? sharedFirst : sharedSecond;
        const double first = 1.0 / (1.0 + plainExp(z));
        const double second = 1.0 - first;
        shares.push_back(first);
        sx[1] += first * dx;
        sy[1] += first * dy;
        weight[1] += first;
        sx[2] += second * dx;
        sy[2] += second * dy;
        weight[2] += second;
        continue;
      }
    }
    sx[k] += dx;
    sy[k] += dy;
    weight[k] += 1.0;
  }
  LineSums* line[3] = {nullptr, &s.first, &s.second};
  for (int k = 1; k <= 2; ++k) {
    line[k]->count = n[k];
    line[k]->weight = weight[k];
    if (!(weight[k] > 0.0)) continue;
    line[k]->meanX = sx[k] / weight[k];
    line[k]->meanY = sy[k] / weight[k];
  }
  return s;
}

// The second pass: the scatter about the means, a shared point's to each
// line times its share.
void sumScatter(PointSpan points, const std::int8_t* labels, const Shares& shares, Point centre,
                FitSums& s) {
  LineSums* line[3] = {nullptr, &s.first, &s.second};
  std::size_t next = 0;  // the next shared point's share
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    if (k < sharedFirst) {
      LineSums& l = *line[k];
      const double dx = points[i].x - centre.x - l.meanX;
      const double dy = points[i].y - centre.y - l.meanY;
      l.xx += dx * dx;
      l.xy += dx * dy;
      l.yy += dy * dy;
      continue;
    }
    const double first = shares[next++];
    const double share[3] = {0.0, first, 1.0 - first};
    for (int j = 1; j <= 2; ++j) {
      LineSums& l = *line[j];
      const double dx = points[i].x - centre.x - l.meanX;
      const double dy = points[i].y - centre.y - l.meanY;
      l.xx += share[j] * (dx * dx);
      l.xy += share[j] * (dx * dy);
      l.yy += share[j] * (dy * dy);
    }
  }
}

// The cross of one fit, its centre as an offset from the classifying one.
struct LineFit {
  FitProblem problem = FitProblem::none;
  double angle = 0.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  double squares = 0.0;  // the least sum of squared residuals, M's smaller eigenvalue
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
  fit.squares = 0.5 * (trace - gap);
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

// The inverse of the symmetric 3 x 3 matrix m by its cofactors; false
// where m is not positive definite.
bool invertSymmetric(const double m[3][3], double inverse[3][3]) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!(m[0][0] > 0.0) || !(c00 > 0.0) || !(det > 0.0)) return false;
  inverse[0][0] = c00 / det;
  inverse[0][1] = c01 / det;
  inverse[0][2] = c02 / det;
  inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  inverse[1][0] = inverse[0][1];
  inverse[2][0] = inverse[0][2];
  inverse[2][1] = inverse[1][2];
  return true;
}

// The residuals' spread and the covariance of the fitted cross, whose
// inliers `labels` (and shared points) were classified around
// `classifiedAt`.
void addUncertainty(PointSpan points, const std::int8_t* labels, const Shares& shares,
                    const FitSums& s, Point classifiedAt, CrossFit& f) {
  const double x0 = f.cross.x;
  const double y0 = f.cross.y;
  const double c = std::cos(f.cross.angle);
  const double sn = std::sin(f.cross.angle);
  double squares = 0.0;
  // What a shared point's unknown line takes from the information (the
  // missing information of the mixture): its shares' product times v v^T,
  // v = (-t_u, t_w, 2 t_u t_w) over sigma, t its places along u and w.
  double missing[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  std::size_t next = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int k = labels[i];
    if (k == 0) continue;
    const double dx = points[i].x - x0;
    const double dy = points[i].y - y0;
    // The first line's residual is across it (along w), the second's along u.
    const double r1 = -dx * sn + dy * c;
    const double r2 = dx * c + dy * sn;
    if (k >= sharedFirst) {
      const double first = shares[next++];
      const double second = 1.0 - first;
      squares += first * (r1 * r1) + second * (r2 * r2);
      const double v[3] = {-r2, r1, 2.0 * r1 * r2};
      const double both = first * second;
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) missing[a][b] += both * (v[a] * v[b]);
      }
      continue;
    }
    const double r = k == 1 ? r1 : r2;
    squares += r * r;
  }
  const double n = s.first.weight + s.second.weight;
  const double variance = squares / (n - 3.0);
  f.sigma = std::sqrt(variance);

  // J^T J in the cross's own frame (shifts along u and w, the angle) is
  // [[n2, 0, -T2], [0, n1, T1], [-T2, T1, S]], T the sums of the inliers'
  // places along their lines from the centre, n and T counting shared
  // points by their shares; its inverse in closed form through the spread
  // along the lines about their means, q = S - T1^2/n1 - T2^2/n2.
  const LineSums& a = s.first;
  const LineSums& b = s.second;
  const double ox = x0 - classifiedAt.x;
  const double oy = y0 - classifiedAt.y;
  const double t1 = (a.meanX - ox) * c + (a.meanY - oy) * sn;
  const double t2 = -(b.meanX - ox) * sn + (b.meanY - oy) * c;
  const double q = (a.xx * c * c + 2.0 * a.xy * c * sn + a.yy * sn * sn) +
                   (b.xx * sn * sn - 2.0 * b.xy * c * sn + b.yy * c * c);
  const double n1 = a.weight;
  const double n2 = b.weight;
  double uu = 1.0 / n2 + t2 * t2 / q;
  double ww = 1.0 / n1 + t1 * t1 / q;
  double uw = -t1 * t2 / q;
  double ua = t2 / q;
  double wa = -t1 / q;
  double aa = 1.0 / q;
  if (!shares.empty()) {
    // The information less what the shared points' lines leave unknown,
    // inverted as it stands.
    const double big1 = n1 * t1;
    const double big2 = n2 * t2;
    const double S = q + t1 * big1 + t2 * big2;
    double information[3][3] = {{n2, 0.0, -big2}, {0.0, n1, big1}, {-big2, big1, S}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) information[i][j] -= missing[i][j] / variance;
    }
    double inverse[3][3];
    if (invertSymmetric(information, inverse)) {
      uu = inverse[0][0];
      ww = inverse[1][1];
      uw = inverse[0][1];
      ua = inverse[0][2];
      wa = inverse[1][2];
      aa = inverse[2][2];
    }
  }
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

namespace {

// Each point's label is its own: many points are classified in slices.
void classifyOnThreads(PointSpan points, const ParamVector& at, const Tunables& tunables,
                       std::int8_t* labels, int threads) {
  runSlices(points.size(), threads, 0, [&](std::size_t begin, std::size_t end) {
    classifyPoints(PointSpan(points.data() + begin, end - begin), at, tunables, labels + begin);
  });
}

}  // namespace

CrossFit refineCross(PointSpan points, const Cross& start, const Tunables& tunables,
                     int threads) {
  if (!std::isfinite(start.x) || !std::isfinite(start.y) || !std::isfinite(start.angle)) {
    return unrefined(start, FitProblem::notFinite, 0);
  }
  std::vector<std::int8_t> labels(points.size());
  std::vector<std::int8_t> next(points.size());
  ParamVector at = {start.x, start.y, start.angle};
  classifyOnThreads(points, at, tunables, labels.data(), threads);

  // The first fit gives each inlier to its nearer line; from then on the
  // points near the centre within the inlier distance of both lines are
  // shared by the chances the last fit's residuals give them, until both
  // the inliers and the shares stand still. A fit's means are taken with
  // the test whether it is needed at all.
  const double distance = tunables.inlierDistance;
  Shares shares;
  Shares nextShares;
  FitSums sums = sumMeans(points, labels.data(), at, 0.0, distance, shares);
  Point classifiedAt{at[0], at[1]};
  int iterations = 0;
  bool converged = false;
  while (true) {
    sumScatter(points, labels.data(), shares, classifiedAt, sums);
    const LineFit fit = fitLines(sums, at[2]);
    ++iterations;
    if (fit.problem != FitProblem::none) return unrefined(start, fit.problem, iterations);
    at = {classifiedAt.x + fit.offsetX, classifiedAt.y + fit.offsetY, fit.angle};
    const double variance = fit.squares / (sums.first.weight + sums.second.weight - 3.0);
    classifyOnThreads(points, at, tunables, next.data(), threads);
    FitSums nextSums = sumMeans(points, next.data(), at, variance, distance, nextShares);
    if (std::memcmp(next.data(), labels.data(), labels.size()) == 0 &&
        sameShares(nextShares, shares)) {
      converged = true;
      break;
    }
    // At the cap `labels`, `shares` and `sums` still hold what the last
    // cross was fitted to.
    if (iterations == maxFitIterations) break;
    labels.swap(next);
    shares.swap(nextShares);
    sums = nextSums;
    classifiedAt = {at[0], at[1]};
  }

  CrossFit f;
  f.cross = {at[0], at[1], at[2], crossFitness(points, at, tunables)};
  f.refined = true;
  f.converged = converged;
  f.iterations = iterations;
  f.firstLineInliers = sums.first.count;
  f.secondLineInliers = sums.second.count;
  f.inliers = sums.first.count + sums.second.count;
  addUncertainty(points, labels.data(), shares, sums, classifiedAt, f);
  if (!allFinite(f)) return unrefined(start, FitProblem::notFinite, iterations);
  foldIntoStartsTurn(start.angle, points, tunables, f);
  return f;
}

}  // namespace morvanta_pso::internal
