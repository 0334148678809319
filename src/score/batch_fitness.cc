#include "score/batch_fitness.h"

#include <cmath>

#include "score/passes.h"
#include "score/shared_batch.h"

namespace morvanta_pso::internal {

namespace {

Lanes lanesOf(const ParamVector* candidates, int count, double inlierDistance) {
  Lanes lanes;
  lanes.inlierDistance = inlierDistance;
  for (int lane = 0; lane < batchWidth; ++lane) {
    // Spare lanes repeat the first candidate and are not reported.
    const ParamVector& params = candidates[lane < count ? lane : 0];
    lanes.x0[lane] = params[0];
    lanes.y0[lane] = params[1];
    lanes.cosT[lane] = std::cos(params[2]);
    lanes.sinT[lane] = std::sin(params[2]);
  }
  return lanes;
}

// Points not picked are beyond the radius of every candidate: outliers.
void writeScores(std::size_t pointCount, const Totals& totals, int count, double inlierDistance,
                 double* scores) {
  for (int lane = 0; lane < count; ++lane) {
    const std::size_t outliers = pointCount - static_cast<std::size_t>(totals.inliers[lane]);
    scores[lane] = -(static_cast<double>(outliers) * inlierDistance + totals.sums[lane]);
  }
}

// With threads enough to take whole blocks of lanes, each runs the single
// pass over all the picked points for its own blocks, which costs no more
// than the one thread did; the threads pick the points a share of the file
// each, first.
void scoreBlocksApart(PointSpan points, const PointGrid& grid, SharedScratch& scratch,
                      ThreadPool& pool, const Lanes& lanes, double radiusLimit, int blocks,
                      Totals& totals) {
  const int threads = pool.size();
  const std::size_t n = points.size();
  pool.run([&](int t) {
    pickPoints(grid, scratch.active.data(), n * t / threads, n * (t + 1) / threads,
               scratch.spaces[t].work[0].picked);
  });
  pool.run([&](int t) {
    const int firstLane = t * blocks / threads * laneBlock;
    const int endLane = (t + 1) * blocks / threads * laneBlock;
    for (const ThreadSpace& share : scratch.spaces) {
      const std::vector<std::uint32_t>& picked = share.work[0].picked;
      addToSums({points.data(), picked.data(), picked.size(), &lanes, radiusLimit, firstLane,
                 endLane},
                totals);
    }
  });
}

}  // namespace

ParallelScratch::ParallelScratch() : state_(new SharedScratch) {}
ParallelScratch::~ParallelScratch() = default;

void batchFitness(PointSpan points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores) {
  if (count <= 0) return;
  const Lanes lanes = lanesOf(candidates, count, grid.tunables.inlierDistance);
  selectNearPoints(points, grid, lanes.x0, lanes.y0, count, selection);
  // Only the lanes in use: a batch may be narrower than the widest.
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  Totals totals = {};
  addToSums({points.data(), selection.picked.data(), selection.picked.size(), &lanes,
             grid.radiusLimit, 0, endLane},
            totals);
  writeScores(points.size(), totals, count, grid.tunables.inlierDistance, scores);
}

void batchFitnessParallel(PointSpan points, const PointGrid& grid, ParallelScratch& parallel,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores, const ScorerTuning& tuning) {
  if (count <= 0) return;
  SharedScratch& scratch = parallel.state();
  const int threads = pool.size();
  const Lanes lanes = lanesOf(candidates, count, grid.tunables.inlierDistance);
  const double radiusLimit = grid.radiusLimit;
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  markNearCells(grid, lanes.x0, lanes.y0, count, scratch.active);
  const std::size_t n = points.size();
  scratch.spaces.resize(threads);
  const int blocks = endLane / laneBlock;
  Totals totals = {};
  if (threads <= blocks) {
    scoreBlocksApart(points, grid, scratch, pool, lanes, radiusLimit, blocks, totals);
    writeScores(n, totals, count, grid.tunables.inlierDistance, scores);
    return;
  }
  const std::size_t piecePoints =
      tuning.piecePoints > 0 ? tuning.piecePoints : piecePointsFor(n, threads);
  const std::size_t pieces = (n + piecePoints - 1) / piecePoints;
  SharedBatch batch{points, grid,     scratch,     lanes,  radiusLimit,
                    count,  endLane,  piecePoints, pieces, tuning};
  batch.run(pool, totals);
  for (const ThreadSpace& space : scratch.spaces) {
    for (int lane = 0; lane < batchWidth; ++lane) totals.inliers[lane] += space.counts.inliers[lane];
  }
  for (int lane = 0; lane < count; ++lane) {
    scratch.lastMean[lane] = totals.sums[lane] / static_cast<double>(pieces);
  }
  writeScores(n, totals, count, grid.tunables.inlierDistance, scores);
}

}  // namespace morvanta_pso::internal
