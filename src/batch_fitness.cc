#include "batch_fitness.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "fitness_path.h"

namespace {

Lanes lanesOf(const ParamVector* candidates, int count) {
  Lanes lanes;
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
void writeScores(std::size_t pointCount, const Totals& totals, int count, double* scores) {
  for (int lane = 0; lane < count; ++lane) {
    const std::size_t outliers = pointCount - static_cast<std::size_t>(totals.inliers[lane]);
    scores[lane] = -(static_cast<double>(outliers) * inlierDistance + totals.sums[lane]);
  }
}

// Waits until `turn` reaches `chunk`: spins a little, then gives the CPU up,
// so that more threads than CPUs still make progress.
void awaitTurn(const std::atomic<std::size_t>& turn, std::size_t chunk) {
  for (int spins = 0; turn.load(std::memory_order_acquire) != chunk; ++spins) {
    if (spins >= 64) std::this_thread::yield();
  }
}

}  // namespace

double radiusSquaredLimit() {
  static const double limit = [] {
    double q = crossRadius * crossRadius;
    while (std::sqrt(q) <= crossRadius) q = std::nextafter(q, HUGE_VAL);
    while (std::sqrt(q) > crossRadius) q = std::nextafter(q, 0.0);
    return q;
  }();
  return limit;
}

void batchFitness(const PointSet& points, const PointGrid& grid, PointSelection& selection,
                  const ParamVector* candidates, int count, double* scores) {
  if (count <= 0) return;
  const Lanes lanes = lanesOf(candidates, count);
  selectNearPoints(points, grid, lanes.x0, lanes.y0, count, selection);
  Totals totals = {};
  scorePoints(points.data(), selection.picked.data(), selection.picked.size(), lanes,
              radiusSquaredLimit(), totals);
  writeScores(points.size(), totals, count, scores);
}

void batchFitnessParallel(const PointSet& points, const PointGrid& grid, ParallelScratch& scratch,
                          ThreadPool& pool, const ParamVector* candidates, int count,
                          double* scores) {
  if (count <= 0) return;
  const int threads = pool.size();
  const Lanes lanes = lanesOf(candidates, count);
  const double radiusLimit = radiusSquaredLimit();
  markNearCells(grid, lanes.x0, lanes.y0, count, scratch.active);
  scratch.picked.resize(threads);
  scratch.terms.resize(threads);
  for (std::vector<double>& t : scratch.terms) t.resize(scratch.chunkPoints * batchWidth);
  const std::size_t n = points.size();
  pool.run([&](int i) {
    pickPoints(grid, scratch.active.data(), n * i / threads, n * (i + 1) / threads,
               scratch.picked[i]);
  });
  scratch.chunks.clear();
  for (const std::vector<std::uint32_t>& list : scratch.picked) {
    for (std::size_t k = 0; k < list.size(); k += scratch.chunkPoints) {
      scratch.chunks.push_back({list.data() + k, std::min(scratch.chunkPoints, list.size() - k)});
    }
  }

  // The running sums, passed from chunk to chunk; the counts are a thread's own.
  Totals running = {};
  std::vector<Totals> counts(threads);
  std::atomic<std::size_t> turn{0};
  const std::size_t chunkCount = scratch.chunks.size();
  pool.run([&](int i) {
    Totals& own = counts[i];
    own = Totals{};
    double* terms = scratch.terms[i].data();
    for (std::size_t c = static_cast<std::size_t>(i); c < chunkCount; c += threads) {
      const ParallelScratch::Chunk& chunk = scratch.chunks[c];
      scoreTerms(points.data(), chunk.begin, chunk.count, lanes, radiusLimit, terms, own);
      awaitTurn(turn, c);
      addTerms(terms, chunk.count, running);
      turn.store(c + 1, std::memory_order_release);
    }
  });
  Totals totals = {};
  for (int lane = 0; lane < batchWidth; ++lane) {
    totals.sums[lane] = running.sums[lane];
    for (const Totals& c : counts) totals.inliers[lane] += c.inliers[lane];
  }
  writeScores(n, totals, count, scores);
}
