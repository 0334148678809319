/*
 * Scores one cross by a plain pass over the points, charging each its distance to the nearer line,
 * or a fixed cost when it lies too far out.
 */
#include "cross_model.h"

#include <algorithm>
#include <cmath>

const double inlierDistance = 2.0;
const double crossRadius = 20.0;

PointSet pointSet;

double lineDistance(Point p, Point c, Point d) {
  // Normal of d is (d.y, -d.x).
  return std::fabs((p.x - c.x) * d.y + (p.y - c.y) * (-d.x));
}

double crossFitnessOf(const PointSet& points, const ParamVector& params) {
  const double x0 = params[0];
  const double y0 = params[1];
  const double theta = params[2];
  const double cosT = std::cos(theta);
  const double sinT = std::sin(theta);
  const Point centre{x0, y0};
  const Point u{cosT, sinT};   // first line
  const Point w{-sinT, cosT};  // second line, a quarter turn on

  long long outliers = 0;
  double sum = 0.0;
  for (const Point& p : points) {
    const double d1 = lineDistance(p, centre, u);
    const double d2 = lineDistance(p, centre, w);
    const double dx = p.x - x0;
    const double dy = p.y - y0;
    const double r = std::sqrt(dx * dx + dy * dy);
    // Both limits are strict, so a point exactly 2 from its nearer line or 20 from the centre is
    // still an inlier.
    if ((d1 > inlierDistance && d2 > inlierDistance) || r > crossRadius) {
      ++outliers;
    } else {
      sum += std::min(d1, d2);  // d1 on a tie; the value is the same
    }
  }
  // Two outliers and an inlier sum of 1.5 give -(2 * 2 + 1.5) = -5.5; with no points the result is
  // -0.
  return -(static_cast<double>(outliers) * inlierDistance + sum);
}

double crossFitness(ParamVector params) {
  return crossFitnessOf(pointSet, params);
}
