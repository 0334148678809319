#include "model/cross_model.h"

#include <algorithm>
#include <cmath>

namespace morvanta_pso {

namespace internal {

const double inlierDistance = 2.0;
const double crossRadius = 20.0;

SearchBox crossSearchBox() { return {{0.0, 0.0, -0.2}, {300.0, 300.0, 1.6}}; }

SearchBox crossSearchBox(const CentreBox& c) {
  return {{c.xMin, c.yMin, -0.2}, {c.xMax, c.yMax, 1.6}};
}

CentreBox centreBoxAround(PointSpan points, double radius) {
  if (points.empty()) return CentreBox();
  CentreBox box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    box.xMin = std::min(box.xMin, p.x);
    box.yMin = std::min(box.yMin, p.y);
    box.xMax = std::max(box.xMax, p.x);
    box.yMax = std::max(box.yMax, p.y);
  }
  // A box of no width would hold no swarm: the centre could not move along it.
  if (!(box.xMax > box.xMin)) {
    box.xMin -= radius;
    box.xMax += radius;
  }
  if (!(box.yMax > box.yMin)) {
    box.yMin -= radius;
    box.yMax += radius;
  }
  return box;
}

std::size_t pointsOutside(PointSpan points, const CentreBox& box) {
  std::size_t outside = 0;
  for (const Point& p : points) {
    outside += !(p.x >= box.xMin && p.x <= box.xMax && p.y >= box.yMin && p.y <= box.yMax);
  }
  return outside;
}

double radiusSquaredLimit(double radius) {
  // No finite square reaches these, and the steps below would never end:
  // an infinite or NaN radius compares as itself, a negative one leaves
  // out every point that has a distance.
  if (!std::isfinite(radius)) return radius;
  if (radius < 0) return -HUGE_VAL;
  double q = radius * radius;
  while (std::sqrt(q) <= radius) q = std::nextafter(q, HUGE_VAL);
  while (std::sqrt(q) > radius) q = std::nextafter(q, 0.0);
  return q;
}

double lineDistance(Point p, Point c, Point d) {
  // Normal of d is (d.y, -d.x).
  return std::fabs((p.x - c.x) * d.y + (p.y - c.y) * (-d.x));
}

double crossFitness(PointSpan points, const ParamVector& params, const Tunables& tunables) {
  const double inlierDistance = tunables.inlierDistance;
  const double crossRadius = tunables.crossRadius;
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

std::size_t classifyPoints(PointSpan points, const ParamVector& params, const Tunables& tunables,
                           std::int8_t* labels) {
  // The plain loop's own steps, so that a label says what the score took.
  const double x0 = params[0];
  const double y0 = params[1];
  const double cosT = std::cos(params[2]);
  const double sinT = std::sin(params[2]);
  const Point centre{x0, y0};
  const Point u{cosT, sinT};
  const Point w{-sinT, cosT};
  // sqrt(q) > radius exactly when q > the limit: no root a point.
  const double radiusLimit = radiusSquaredLimit(tunables.crossRadius);
  const double inlierDistance = tunables.inlierDistance;
  // Every test taken, none skipped (& and |, not && and ||): the labels
  // are those of the tests in either way, and a point's class no longer
  // costs the branches the CPU cannot guess, most of the time of a pass.
  auto isOutlier = [&](const Point& p, double& d1, double& d2) {
    d1 = lineDistance(p, centre, u);
    d2 = lineDistance(p, centre, w);
    const double dx = p.x - x0;
    const double dy = p.y - y0;
    const double q = dx * dx + dy * dy;
    return ((d1 > inlierDistance) & (d2 > inlierDistance)) | (q > radiusLimit);
  };
  std::size_t inliers = 0;
  if (labels == nullptr) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      double d1, d2;
      inliers += !isOutlier(points[i], d1, d2);
    }
    return inliers;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    double d1, d2;
    const bool outlier = isOutlier(points[i], d1, d2);
    inliers += !outlier;
    // 0 an outlier, else 1 where d1 <= d2 and 2 where not (a NaN too).
    labels[i] = static_cast<std::int8_t>(!outlier * (2 - (d1 <= d2)));
  }
  return inliers;
}

}  // namespace internal

namespace {
constexpr double pi = 3.14159265358979323846;
}  // namespace

double angleInDegrees(double angle) { return angle * 180.0 / pi; }

double canonicalAngle(double angle) {
  // A quarter turn gives the same cross; the nearest whole number of them
  // is taken off, and a last step puts a value at an end on the right side.
  const double quarter = pi / 2;
  double folded = angle - quarter * std::floor((angle + pi / 4) / quarter);
  if (folded >= pi / 4) folded -= quarter;
  if (folded < -pi / 4) folded += quarter;
  return folded;
}

std::array<Point, 5> armPoints(const Cross& cross) {
  return armPoints(cross, internal::crossRadius);
}

std::array<Point, 5> armPoints(const Cross& cross, double halfLength) {
  const double c = std::cos(cross.angle) * halfLength;
  const double s = std::sin(cross.angle) * halfLength;
  const double x0 = cross.x;
  const double y0 = cross.y;
  return {{{x0 + c, y0 + s}, {x0, y0}, {x0 - c, y0 - s}, {x0 + s, y0 - c}, {x0 - s, y0 + c}}};
}

}  // namespace morvanta_pso
