// The certified search's incumbent, polished: a cross the branch and bound
// has scored (a cell's centre, a robust search's answer) is moved to a
// better one nearby on the exact score, so that the gap can close where
// the best cross lies inside a cell and no cell's centre comes near enough
// it. Every step is the scores' bits alone: the same on any thread count.
#ifndef MORVANTA_INCUMBENT_POLISH_H_
#define MORVANTA_INCUMBENT_POLISH_H_

#include "certify/cell_bound.h"
#include "model/cross_model.h"
#include "search/swarm.h"

namespace morvanta_pso::internal::certify {

// Where a polish may go: the centres of `cell`, any angle (placed on the
// quarter turn from the cell's first), with steps of the inlier distance
// in x and y and of as much at `lever` from the centre in the angle.
struct PolishRoom {
  Cell cell;
  Tunables tunables;
  double lever;
};

// The candidate a polish scores for `at`: its centre in the cell, its
// angle on the cell's quarter turn.
ParamVector placeInRoom(const PolishRoom& room, const ParamVector& at);

// From `start` (its fitness its score): the centre moved onto the nearest
// point where that scores better (a best cross often has a point at its
// centre, or points exactly at its radius from one), then the simplex,
// asking `score` for `budget` candidates at most, and with
// `turnOntoPoints` then turnOntoNearPoints. The best of them, never worse
// than the start; adds the candidates scored to `asked`.
Cross polishIncumbent(PointSpan points, const PolishRoom& room, const Cross& start,
                      const BatchFitness& score, long long budget, long long& asked,
                      bool turnOntoPoints = false);

// The lines turned, about `start`'s centre and about the point nearest it,
// onto each of the few points nearest them (in angle), where a simplex's
// steps stop short: points exactly on a line then score exactly 0 there,
// not a sum of small turns. One pass over the points a centre. The best,
// never worse than the start.
Cross turnOntoNearPoints(PointSpan points, const PolishRoom& room, const Cross& start,
                         const BatchFitness& score, long long budget, long long& asked);

}  // namespace morvanta_pso::internal::certify

#endif  // MORVANTA_INCUMBENT_POLISH_H_
