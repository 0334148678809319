// The cross refined by least squares: both lines fitted to the inliers as
// the score takes them, kept perpendicular, the inliers taken again around
// each new cross until they no longer change; the points near the centre
// that could lie on either line shared between them by their chances; with
// the uncertainty of the centre and the angle the residuals give.
#ifndef MORVANTA_CROSS_FIT_H_
#define MORVANTA_CROSS_FIT_H_

#include <array>
#include <cstddef>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// Why a cross could not be refined. Then the fit holds the start.
enum class FitProblem {
  none,
  tooFewInliers,  // fewer than four: no residual left over three parameters
  oneLineOnly,    // every inlier on one line: the other line is not pinned down
  noSpread,       // the inliers of both lines lie at one place along them (identical
                  // points), or both lines' scatters are round: the angle is free
  notFinite,      // a sum overflowed, or a point or the start is not finite
};

// The parameters, in the order of the covariance's rows: centre x, centre y,
// angle.
constexpr int fitParameters = 3;
using FitCovariance = std::array<std::array<double, fitParameters>, fitParameters>;

struct CrossFit {
  // The refined cross, its fitness the score's (crossFitness with the
  // tunables given), which may be a little below the start's: the fit
  // minimises squared distances, the score sums plain ones. The start as
  // given when refined is false.
  Cross cross{};
  bool refined = false;
  FitProblem problem = FitProblem::none;
  // The inliers stood still: the last fit's cross takes the very inliers, on
  // the same lines, that it was fitted to, and shares the same points near
  // the centre, each share within 1e-6 of the one it was fitted with. False
  // when refined at the cap of iterations (the last fit is given) or not
  // refined.
  bool converged = false;
  int iterations = 0;
  // The inliers of the last fit, on each line of the cross given (a point
  // shared between the lines counted on its nearer one).
  std::size_t inliers = 0;
  std::size_t firstLineInliers = 0;
  std::size_t secondLineInliers = 0;
  // The spread of the inliers across their lines: the root of the sum of
  // squared residuals (a shared point's to each line times its share) over
  // inliers - 3. The uncertainties are sigma^2 times the inverse of J^T J at
  // the solution, J the residuals' derivatives by (x, y, angle), each
  // shared point counting to each line by its share, less the information
  // its unknown line takes. Where they cannot be had (not refined) every one
  // of them is +infinity and the covariance's off-diagonal terms are 0:
  // never NaN.
  double sigma = 0.0;
  std::array<double, fitParameters> standardError{};  // x, y, angle
  FitCovariance covariance{};
};

// The most times the inliers are taken again.
constexpr int maxFitIterations = 50;

// The cross fitted to `points` from `start`: the inliers of each cross as
// classifyPoints takes them (within the radius of the centre and the
// inlier distance of the nearer line, each on its nearer line), then the
// two perpendicular lines that minimise the sum of squared distances of
// each line's inliers to it, then the inliers of that cross, until they
// stand still or maxFitIterations fits were made. From the second fit on,
// an inlier within the inlier distance of both lines is shared between
// them, its share of each its chance of lying on it under Gaussian
// residuals of the last fit's sigma (a share below half an ulp counts as
// none: far from the centre each point is its nearer line's alone, and
// where no point is shared the fit is the plain one, bit for bit); the
// shares stand still too before the fit ends. The angle is folded into
// the start's quarter turn, [k pi/2 - pi/4, k pi/2 + pi/4) for the start's
// k, as canonicalAngle folds into k = 0; where that takes a quarter turn
// off, the lines' inlier counts trade places. Sums in point order, one
// thread; three passes over the points a fit.
// `threads`: how many threads classify the points at each fit (the sums
// are taken in file order on the calling thread); the same bits on any.
CrossFit refineCross(PointSpan points, const Cross& start, const Tunables& tunables,
                     int threads = 1);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CROSS_FIT_H_
