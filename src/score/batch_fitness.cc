#include "score/batch_fitness.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

// The points go in chunks where asked, and otherwise below two million
// points: a chunk adds each term to four chains where a piece adds it to
// two, and past a million points the pieces grow, so that what each costs
// beyond its terms counts less (at three million points the pieces took a
// tenth less time; at a million the chunks a tenth less, and a quarter
// less memory).
bool useChunks(const ScorerTuning& tuning, std::size_t points) {
  switch (tuning.sharing) {
    case PointSharing::pieces:
      return false;
    case PointSharing::chunks:
      return true;
    case PointSharing::automatic:
      break;
  }
  return points < 2000000;
}

}  // namespace

ParallelScratch::ParallelScratch() : state_(new SharedScratch) {}
ParallelScratch::~ParallelScratch() = default;

void ParallelScratch::settle() { state_->settle(); }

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
                          double* scores, int threads, const ScorerTuning& tuning) {
  if (count <= 0) return;
  SharedScratch& scratch = parallel.state();
  const int shares = threads > 0 ? std::min(threads, pool.size()) : pool.size();
  SharedBatch& batch = scratch.nextBatch(pool.size());
  BatchInputs in;
  in.points = points;
  in.grid = &grid;
  in.lanes = lanesOf(candidates, count, grid.tunables.inlierDistance);
  in.radiusLimit = grid.radiusLimit;
  in.count = count;
  in.endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  in.tuning = tuning;
  std::copy(scratch.lastMean, scratch.lastMean + batchWidth, in.lastMean);
  in.pool = &pool;
  in.shares = shares;
  const std::size_t n = points.size();
  // With threads enough to take whole blocks of lanes, each runs the single
  // pass over the points near the candidates for a block.
  if (shares <= in.endLane / laneBlock) {
    batch.runBlocks(std::move(in));
    writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
    return;
  }
  if (useChunks(tuning, n)) {
    in.chunks = chunkLayoutFor(n, shares, tuning.chunksPerThread, tuning.chunkLegPoints,
                               tuning.firstChunkShare);
    batch.runChunks(std::move(in));
    writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
    return;
  }
  batch.runPieces(std::move(in));
  for (int lane = 0; lane < count; ++lane) {
    scratch.lastMean[lane] = batch.totals().sums[lane] / static_cast<double>(batch.pieces());
  }
  writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
}

}  // namespace morvanta_pso::internal
