// Fitness cost per point and candidate: the plain loop against the batched
// evaluation, for candidates that have converged on the cross and for
// candidates scattered over the box.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "score/batch_fitness.h"
#include "model/cross_model.h"
#include "score/passes.h"
#include "score/scorer_tuning.h"

using namespace morvanta_pso;
using namespace morvanta_pso::internal;  // the program's own parts, measured

namespace {

// The angle range spans 1.8 radians, a little over the quarter turn (about 1.571) after which a
// cross looks the same, so every orientation falls inside the box.
const ParamVector boxLower{0.0, 0.0, -0.2};
const ParamVector boxUpper{300.0, 300.0, 1.6};

// 70% of the points on a cross at (140, 160), angle 0.4, arms of 20, the
// rest uniform over the box: 200 000 of them, or a million.
const PointSet& workload(bool million = false) {
  static PointSet sets[2];
  PointSet& points = sets[million];
  if (points.empty()) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> unit(0, 1), along(-20, 20), box(0, 300);
    std::normal_distribution<double> noise(0, 0.5);
    PointSet& p = points;
    for (int i = 0; i < (million ? 1000000 : 200000); ++i) {
      if (unit(rng) >= 0.7) {
        p.push_back({box(rng), box(rng)});
        continue;
      }
      const double a = unit(rng) < 0.5 ? 0.4 : 0.4 + M_PI / 2;
      const double t = along(rng), e = noise(rng);
      p.push_back({140 + t * std::cos(a) - e * std::sin(a), 160 + t * std::sin(a) + e * std::cos(a)});
    }
  }
  return points;
}

// The fixed seed gives the plain, batched and parallel runs the same candidates. There must be
// exactly batchWidth of them, as the batch calls pass that count with c.data().
std::vector<ParamVector> candidates(bool converged) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> box(0, 300), angle(-0.2, 1.6), near(-0.5, 0.5);
  std::vector<ParamVector> c;
  for (int j = 0; j < batchWidth; ++j) {
    if (converged) {
      // Centres stay within 0.5 of the true one in x and y, and angles between 0.35 and 0.45.
      c.push_back({140 + near(rng), 160 + near(rng), 0.4 + 0.1 * near(rng)});
    } else {
      c.push_back({box(rng), box(rng), angle(rng)});
    }
  }
  return c;
}

void plainLoop(benchmark::State& state, bool converged) {
  const PointSet& points = workload();
  const std::vector<ParamVector> c = candidates(converged);
  for (auto _ : state) {
    for (const ParamVector& x : c) benchmark::DoNotOptimize(crossFitness(points, x));
  }
  // The rate flag scales the pairs by the iterations and divides by the time; the inversion makes
  // that time per pair. 200000 pairs in 1 ms give 5e-9 s, shown as 5n.
  state.counters["ns/point"] = benchmark::Counter(
      static_cast<double>(points.size() * c.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void batched(benchmark::State& state, bool converged, const Pass* pass) {
  setActivePass(pass);
  const PointSet& points = workload();
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  const std::vector<ParamVector> c = candidates(converged);
  double scores[batchWidth];
  // Kept outside the loop, like the grid, so iterations reuse it and its construction is not
  // timed.
  PointSelection selection;
  for (auto _ : state) {
    batchFitness(points, grid, selection, c.data(), batchWidth, scores);
    benchmark::DoNotOptimize(scores);
  }
  // Undoes the choice made above, so that this pass is not left set for a later benchmark.
  setActivePass(nullptr);
  state.counters["ns/point"] = benchmark::Counter(
      static_cast<double>(points.size() * c.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One pass's entry points over the points near the candidates, in stretches
// of state.range(0) points as the threads' pieces take them: the plain sums,
// the two chains of a piece, the chains keeping the terms, and the four
// chains of a chunk. The chains'
// second addition and a stretch's start are what sharing the points costs
// a lane-point before any waiting.
void entryPoint(benchmark::State& state, int entry) {
  const PointSet& points = workload();
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  const std::vector<ParamVector> c = candidates(true);
  Lanes lanes;
  lanes.inlierDistance = grid.tunables.inlierDistance;
  for (int lane = 0; lane < batchWidth; ++lane) {
    lanes.x0[lane] = c[lane][0];
    lanes.y0[lane] = c[lane][1];
    lanes.cosT[lane] = std::cos(c[lane][2]);
    lanes.sinT[lane] = std::sin(c[lane][2]);
  }
  PointSelection selection;
  selectNearPoints(points, grid, lanes.x0, lanes.y0, batchWidth, selection);
  const std::size_t n = selection.picked.size();
  const std::size_t stretch = static_cast<std::size_t>(state.range(0));
  std::vector<double> terms(stretch * batchWidth);
  for (auto _ : state) {
    Totals totals = {};
    alignas(64) double even[batchWidth] = {}, odd[batchWidth] = {};
    alignas(64) double nextEven[batchWidth] = {}, nextOdd[batchWidth] = {};
    for (std::size_t k = 0; k < n; k += stretch) {
      const PassInput in{points.data(), selection.picked.data() + k, std::min(stretch, n - k),
                         &lanes, grid.radiusLimit, 0, batchWidth};
      if (entry == 0) addToSums(in, totals);
      if (entry == 1) addToChains(in, totals, even, odd);
      if (entry == 2) addToChainsKeepingTerms(in, totals, even, odd, terms.data());
      if (entry == 3) addToFourChains(in, totals, even, odd, nextEven, nextOdd);
      // A pass a block of lanes, as a chunk's blocks go when they run
      // different chains.
      for (int first = 0; entry >= 4 && first < batchWidth; first += laneBlock) {
        const PassInput block{in.points, in.picked, in.count, &lanes, in.radiusLimit, first,
                              first + laneBlock};
        if (entry == 4) addToChains(block, totals, even, odd);
        if (entry == 5) addToFourChains(block, totals, even, odd, nextEven, nextOdd);
      }
    }
    benchmark::DoNotOptimize(totals);
    benchmark::DoNotOptimize(even);
  }
  state.counters["ns/point"] = benchmark::Counter(
      static_cast<double>(n * batchWidth),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(entryPoint, sums, 0)->Arg(128)->Arg(2048)->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(entryPoint, chains, 1)->Arg(128)->Arg(2048)->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(entryPoint, chainsKeepingTerms, 2)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(entryPoint, fourChains, 3)->Arg(1024)->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(entryPoint, chainsByBlocks, 4)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(entryPoint, fourChainsByBlocks, 5)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The batch shared by a pool of state.range(0) threads, its points shared
// as the scorer sees fit (state.range(1) 0), in pieces (1) or in chunks (2),
// over 200 000 points (state.range(2) 0) or a million (1). The CPU time is
// every thread's.
void parallel(benchmark::State& state, bool converged) {
  const PointSet& points = workload(state.range(2) != 0);
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  const std::vector<ParamVector> c = candidates(converged);
  double scores[batchWidth];
  ThreadPool pool(static_cast<int>(state.range(0)));
  ParallelScratch scratch;
  ScorerTuning tuning;
  tuning.sharing = static_cast<PointSharing>(state.range(1));
  for (auto _ : state) {
    batchFitnessParallel(points, grid, scratch, pool, c.data(), batchWidth, scores, 0, tuning);
    benchmark::DoNotOptimize(scores);
  }
  state.counters["ns/point"] = benchmark::Counter(
      static_cast<double>(points.size() * c.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(parallel, converged, true)
    ->ArgsProduct({{1, 2, 4, 8, 15}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(parallel, scattered, false)
    ->ArgsProduct({{1, 2, 4, 8, 15}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(plainLoop, converged, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(plainLoop, scattered, false)->Unit(benchmark::kMicrosecond);
}  // namespace

// The one-pass benchmarks, one pair for each pass this CPU can run.
int main(int argc, char** argv) {
  // The address of each pass is kept until the benchmarks run, so passes() must refer to elements
  // that outlive this loop.
  for (const Pass& pass : passes()) {
    if (!pass.available()) continue;
    for (const bool converged : {true, false}) {
      const std::string name =
          std::string("batched/") + (converged ? "converged_" : "scattered_") + pass.name;
      benchmark::RegisterBenchmark(name.c_str(), batched, converged, &pass)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
