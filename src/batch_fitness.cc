#include "batch_fitness.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

// What a team of threads shares: the running sums and inlier counts of its
// lanes, and the chunk whose terms are to be added next.
struct alignas(64) Team {
  Totals running = {};
  std::atomic<std::size_t> turn{0};
};

// A thread's part of a batch: the lanes in use, in blocks, are shared out
// among teams of threads, and the thread is one of its team's members.
struct Part {
  int team;
  int rank;
  int members;
  int firstLane;
  int endLane;
};

int teamsOf(int threads, int count) {
  return std::min(threads, (count + laneBlock - 1) / laneBlock);
}

Part partOf(int thread, int threads, int count) {
  const int blocks = (count + laneBlock - 1) / laneBlock;
  const int teams = teamsOf(threads, count);
  Part p;
  p.team = thread % teams;
  p.rank = thread / teams;
  p.members = (threads - 1 - p.team) / teams + 1;
  p.firstLane = p.team * blocks / teams * laneBlock;
  p.endLane = (p.team + 1) * blocks / teams * laneBlock;
  return p;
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
  // Only the lanes in use: a batch may be narrower than the widest.
  const int endLane = (count + laneBlock - 1) / laneBlock * laneBlock;
  Totals totals = {};
  scoreLanes(points.data(), selection.picked.data(), selection.picked.size(), lanes,
             radiusSquaredLimit(), 0, endLane, nullptr, totals);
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
  for (int t = 0; t < threads; ++t) {
    const Part part = partOf(t, threads, count);
    if (part.members > 1) {
      scratch.terms[t].resize(scratch.chunkPoints * (part.endLane - part.firstLane));
    }
  }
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

  // A team of one runs the whole pass over its lanes; a larger team passes
  // the running sums of its lanes from chunk to chunk, each member working
  // out the terms of its chunks while the others add theirs.
  const int teams = teamsOf(threads, count);
  std::unique_ptr<Team[]> team(new Team[teams]);
  std::vector<Totals> counts(threads);
  const std::size_t chunkCount = scratch.chunks.size();
  pool.run([&](int t) {
    const Part part = partOf(t, threads, count);
    Team& mine = team[part.team];
    if (part.members == 1) {
      for (const ParallelScratch::Chunk& chunk : scratch.chunks) {
        scoreLanes(points.data(), chunk.begin, chunk.count, lanes, radiusLimit, part.firstLane,
                   part.endLane, nullptr, mine.running);
      }
      return;
    }
    Totals& own = counts[t];
    own = Totals{};
    double* terms = scratch.terms[t].data();
    for (std::size_t c = static_cast<std::size_t>(part.rank); c < chunkCount; c += part.members) {
      const ParallelScratch::Chunk& chunk = scratch.chunks[c];
      scoreLanes(points.data(), chunk.begin, chunk.count, lanes, radiusLimit, part.firstLane,
                 part.endLane, terms, own);
      awaitTurn(mine.turn, c);
      addTerms(terms, chunk.count, part.firstLane, part.endLane, mine.running);
      mine.turn.store(c + 1, std::memory_order_release);
    }
  });
  Totals totals = {};
  // Thread t < teams is the first member of team t.
  for (int t = 0; t < teams; ++t) {
    const Part part = partOf(t, threads, count);
    for (int lane = part.firstLane; lane < part.endLane; ++lane) {
      totals.sums[lane] = team[part.team].running.sums[lane];
      totals.inliers[lane] = team[part.team].running.inliers[lane];
    }
  }
  for (const Totals& c : counts) {
    for (int lane = 0; lane < batchWidth; ++lane) totals.inliers[lane] += c.inliers[lane];
  }
  writeScores(n, totals, count, scores);
}
