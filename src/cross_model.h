// The cross model: points, parameter vectors and the score of one candidate
// cross (two perpendicular lines through a centre) against the loaded points.
#ifndef MORVANTA_CROSS_MODEL_H_
#define MORVANTA_CROSS_MODEL_H_

#include <vector>

struct Point {
  double x;
  double y;
};

// The points of the data file, in file order.
using PointSet = std::vector<Point>;

// A candidate position: [0] centre x, [1] centre y, [2] angle of the first
// line in radians, measured from the x-axis towards the y-axis.
using ParamVector = std::vector<double>;

// A point farther than this from both lines is an outlier, and an outlier
// costs exactly this much.
extern const double inlierDistance;
// A point farther than this from the centre is an outlier; also the
// half-length of each drawn arm.
extern const double crossRadius;

// The process-wide point set: written once before the search, then only read.
extern PointSet pointSet;

// Perpendicular distance of p from the line through c along d. d is not
// normalised here; every caller passes a unit vector.
double lineDistance(Point p, Point c, Point d);

// The score of the cross params[0..2] against `points`: minus the sum of each
// inlier's distance to its nearer line and of inlierDistance per outlier.
// 0 is best; every score is 0 or negative. This is the plain loop, kept as
// the reference every faster evaluation must match bit for bit.
double crossFitnessOf(const PointSet& points, const ParamVector& params);

// The score of params against the process-wide pointSet.
double crossFitness(ParamVector params);

#endif  // MORVANTA_CROSS_MODEL_H_
