// The cross model: points, parameter vectors, the box a search covers, the
// score of one candidate cross (two perpendicular lines through a centre)
// against the points, and the arms that draw a cross.
#ifndef MORVANTA_CROSS_MODEL_H_
#define MORVANTA_CROSS_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvanta_pso/types.h"

namespace morvanta_pso::internal {

// The points of a data file, in file order, as the readers hand them over.
using PointSet = std::vector<Point>;

// Points that the caller owns, read in place: a data file's PointSet, an
// array of the library's caller, a numpy array's memory. Nothing in the
// core copies them.
class PointSpan {
 public:
  PointSpan() = default;
  PointSpan(const Point* data, std::size_t size) : data_(data), size_(size) {}
  PointSpan(const PointSet& points) : data_(points.data()), size_(points.size()) {}  // NOLINT

  const Point* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Point& operator[](std::size_t i) const { return data_[i]; }
  const Point* begin() const { return data_; }
  const Point* end() const { return data_ + size_; }

 private:
  const Point* data_ = nullptr;
  std::size_t size_ = 0;
};

// A candidate position: [0] centre x, [1] centre y, [2] angle of the first
// line in radians, measured from the x-axis towards the y-axis.
using ParamVector = std::vector<double>;

// A point farther than this from both lines is an outlier, and an outlier
// costs exactly this much: the default, which the settings can change.
extern const double inlierDistance;
// A point farther than this from the centre is an outlier; also the
// half-length of each drawn arm: the default, which the settings can change.
extern const double crossRadius;

// The two numbers a score depends on besides the points and the cross.
struct Tunables {
  double inlierDistance = internal::inlierDistance;
  double crossRadius = internal::crossRadius;
};

// The box a search covers, lower[d] <= x[d] <= upper[d].
struct SearchBox {
  ParamVector lower;
  ParamVector upper;
};

// Centres from 0 to 300, angles from -0.2 to 1.6, which holds every cross
// once a quarter turn is taken off. Made on each call, so that nothing is
// allocated before the program can report a failure.
SearchBox crossSearchBox();

// The same angles with the centres of `centres`.
SearchBox crossSearchBox(const CentreBox& centres);

// The bounding box of the points' centres, grown by `radius` on both sides
// of an axis where it has no width; the default box where there are no
// points.
CentreBox centreBoxAround(PointSpan points, double radius);

// How many points lie outside the box (on its edge is inside).
std::size_t pointsOutside(PointSpan points, const CentreBox& box);

// Perpendicular distance of p from the line through c along d. d is not
// normalised here; every caller passes a unit vector.
double lineDistance(Point p, Point c, Point d);

// The largest double whose square root is not above `radius`: for the
// squared centre distance q, sqrt(q) > radius exactly when q > this.
double radiusSquaredLimit(double radius);

// The score of the cross params[0..2] against `points`: minus the sum of each
// inlier's distance to its nearer line and of inlierDistance per outlier.
// 0 is best; every score is 0 or negative. This is the plain loop, kept as
// the reference every faster evaluation must match bit for bit.
double crossFitness(PointSpan points, const ParamVector& params, const Tunables& tunables = {});

// What each point is to the cross params[0..2], as crossFitness takes it:
// 0 an outlier, 1 nearer the first line (or as near as the second), 2
// nearer the second. Writes labels[i] where labels is not null; returns the
// inliers.
std::size_t classifyPoints(PointSpan points, const ParamVector& params, const Tunables& tunables,
                           std::int8_t* labels);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CROSS_MODEL_H_
