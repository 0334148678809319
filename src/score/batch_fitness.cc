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

void keepSums(SharedScratch& scratch, const Totals& totals, int count) {
  std::copy(totals.sums, totals.sums + count, scratch.lastSums);
  std::fill(scratch.lastSums + count, scratch.lastSums + batchWidth, 0.0);
  scratch.anyScored = true;
  scratch.lastChunks = ChunkLayout{};
}

// Chunks only where asked, for now.
bool useChunks(const ScorerTuning& tuning, const SharedScratch&) {
  return tuning.sharing == PointSharing::chunks;
}

// The sums before each chunk as the last batch had them, where it had the
// same chunks; else its sums, shared out by the chunks' places in the file.
// A lane's candidate moves little from one batch to the next.
void guessChunks(const SharedScratch& scratch, const ChunkLayout& layout, int endLane,
                 double skew, std::vector<double>& guess) {
  guess.assign(layout.chunks * batchWidth, 0.0);
  const bool same = scratch.lastChunks == layout &&
                    scratch.lastEdges.size() == layout.chunks * batchWidth;
  for (std::size_t c = 1; c < layout.chunks; ++c) {
    const double share =
        static_cast<double>(layout.begin(c)) / static_cast<double>(layout.points);
    for (int lane = 0; lane < endLane; ++lane) {
      const std::size_t at = c * batchWidth + static_cast<std::size_t>(lane);
      guess[at] = (same ? scratch.lastEdges[at] : scratch.lastSums[lane] * share) * skew;
    }
  }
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
    keepSums(scratch, batch.totals(), count);
    writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
    return;
  }
  if (useChunks(tuning, scratch)) {
    in.chunks = chunkLayoutFor(n, shares, tuning.chunksPerThread, tuning.chunkBlockPoints,
                               tuning.firstChunkShare);
    guessChunks(scratch, in.chunks, in.endLane, tuning.estimateSkew, in.chunkGuess);
    const ChunkLayout layout = in.chunks;
    batch.runChunks(std::move(in));
    keepSums(scratch, batch.totals(), count);
    scratch.lastChunks = layout;
    scratch.lastEdges = batch.edges();
    writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
    return;
  }
  batch.runPieces(std::move(in));
  keepSums(scratch, batch.totals(), count);
  for (int lane = 0; lane < count; ++lane) {
    scratch.lastMean[lane] = batch.totals().sums[lane] / static_cast<double>(batch.pieces());
  }
  writeScores(n, batch.totals(), count, grid.tunables.inlierDistance, scores);
}

}  // namespace morvanta_pso::internal
