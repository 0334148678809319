// Scores several candidate crosses in one pass over the points, with the
// same bits as crossFitnessOf gives for each of them alone.
//
// Each candidate keeps its own running sum, so the sums still run in file
// order, but the candidates' additions overlap instead of waiting on each
// other. The grid of the points lets a pass skip points that are beyond
// crossRadius of every candidate: they are outliers, and an outlier adds
// nothing to the sum (the sum is never -0, so adding +0.0 would change no
// bit), it only counts.
#ifndef MORVANTA_BATCH_FITNESS_H_
#define MORVANTA_BATCH_FITNESS_H_

#include "batch_lanes.h"
#include "cross_model.h"
#include "fitness_path.h"
#include "point_grid.h"

// The largest double whose square root is not above crossRadius: for the
// squared centre distance q, sqrt(q) > crossRadius exactly when q > this.
double radiusSquaredLimit();

// Scores candidates[0..count-1] (count <= batchWidth) against `points`,
// writing crossFitnessOf(points, candidates[j]) to scores[j], bit for bit.
// `grid` is the grid of `points`; `selection` is scratch space, shared by
// the batches of one search.
void batchFitness(const PointSet& points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores);

#endif  // MORVANTA_BATCH_FITNESS_H_
