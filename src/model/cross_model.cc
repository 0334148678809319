#include "model/cross_model.h"

#include <algorithm>
#include <cmath>

namespace morvanta_pso {

namespace internal {

const double inlierDistance = 2.0;
const double crossRadius = 20.0;

SearchBox crossSearchBox() { return {{0.0, 0.0, -0.2}, {300.0, 300.0, 1.6}}; }

double lineDistance(Point p, Point c, Point d) {
  // Normal of d is (d.y, -d.x).
  return std::fabs((p.x - c.x) * d.y + (p.y - c.y) * (-d.x));
}

double crossFitness(PointSpan points, const ParamVector& params) {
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
    if ((d1 > inlierDistance && d2 > inlierDistance) || r > crossRadius) {
      ++outliers;
    } else {
      sum += std::min(d1, d2);  // d1 on a tie; the value is the same
    }
  }
  return -(static_cast<double>(outliers) * inlierDistance + sum);
}

}  // namespace internal

namespace {
constexpr double pi = 3.14159265358979323846;
}  // namespace

double angleInDegrees(double angle) { return angle * 180.0 / pi; }

std::array<Point, 5> armPoints(const Cross& cross) {
  const double c = std::cos(cross.angle) * internal::crossRadius;
  const double s = std::sin(cross.angle) * internal::crossRadius;
  const double x0 = cross.x;
  const double y0 = cross.y;
  return {{{x0 + c, y0 + s}, {x0, y0}, {x0 - c, y0 - s}, {x0 + s, y0 - c}, {x0 - s, y0 + c}}};
}

}  // namespace morvanta_pso
