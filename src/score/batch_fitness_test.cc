#include "score/batch_fitness.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "score/passes.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

const ParamVector boxLower{0.0, 0.0, -0.2};
const ParamVector boxUpper{300.0, 300.0, 1.6};

TEST(RadiusSquaredLimit, SplitsTheSquaresAtTheRadius) {
  const double t = radiusSquaredLimit(crossRadius);
  EXPECT_LE(std::sqrt(t), crossRadius);
  EXPECT_GT(std::sqrt(std::nextafter(t, HUGE_VAL)), crossRadius);
  EXPECT_GE(t, crossRadius * crossRadius);
}

// Points a plain scan finds hard: on the lines, exactly inlierDistance from
// a line, exactly crossRadius from the centre and just either side of it,
// at the centre, far away and huge.
PointSet awkwardPoints(const ParamVector& c, std::mt19937_64& rng) {
  const double x0 = c[0], y0 = c[1], t = c[2];
  const double cs = std::cos(t), sn = std::sin(t);
  std::uniform_real_distribution<double> along(-25, 25), across(-3, 3), box(-30, 330);
  PointSet pts;
  for (int i = 0; i < 40; ++i) {
    const double a = along(rng), b = across(rng);
    pts.push_back({x0 + a * cs - b * sn, y0 + a * sn + b * cs});
    pts.push_back({x0 - b * cs - a * sn, y0 - b * sn + a * cs});
    pts.push_back({box(rng), box(rng)});
  }
  for (double r : {crossRadius, std::nextafter(crossRadius, 0.0), std::nextafter(crossRadius, 99.0)}) {
    pts.push_back({x0 + r, y0});
    pts.push_back({x0, y0 - r});
    pts.push_back({x0 + r * cs, y0 + r * sn});
  }
  pts.push_back({x0 + 7, y0 + inlierDistance});
  pts.push_back({x0 - inlierDistance, y0 + 5});
  pts.push_back({x0 + inlierDistance, y0 + inlierDistance});
  pts.push_back({x0, y0});
  const double big = std::numeric_limits<double>::max();
  pts.push_back({big, -big});
  pts.push_back({4.9e-324, -0.0});
  pts.push_back({1e300, 150});
  return pts;
}

// One way of scoring a batch: a pass, alone on the calling thread (threads
// 0) or shared by that many threads, with pieces of that many points of the
// file (or, with the points in chunks, legs of that many) and guesses at
// the sums before them scaled by `skew`. Of the pool's threads `shares`
// take part in a batch (0: all; -1: 2, 3, ... all, a count a batch in turn,
// as a search that gauges the machine gives them).
struct Way {
  const Pass* pass;
  int threads;
  std::size_t piecePoints = 5;
  double skew = 1.0;
  int shares = 0;
  PointSharing sharing = PointSharing::pieces;
};

void PrintTo(const Way& way, std::ostream* out) {
  *out << way.pass->name;
  const bool chunks = way.sharing == PointSharing::chunks;
  if (way.threads > 0) {
    *out << "_threads" << way.threads << (chunks ? "_chunkLegs" : "_pieces") << way.piecePoints;
  }
  if (way.skew != 1.0) *out << "_skew" << static_cast<int>(way.skew * 100) << "percent";
  if (way.shares > 0) *out << "_shares" << way.shares;
  if (way.shares < 0) *out << "_sharesInTurn";
}

// Each test below runs once in every way: every pass this build and CPU can
// run (the portable one everywhere), forced for the test's length, alone and
// on 1, 2, 3, 7 and 16 threads with pieces of a few points, so that piece
// edges fall everywhere, and on 5 of 16 threads or a count a batch in turn.
// 1 to 3 threads take whole blocks of lanes when a batch has as many; more
// share the points. Pieces of hundreds of points hold several parts, whose
// sums run on from part to part, and guesses made wrong on purpose (twice,
// three quarters of, or none of the true sums; on the portable pass) must
// cost work, never bits. The same again with the points in chunks, their
// legs of a few points so that checkpoints fall everywhere; the samples of
// a few chunks of small tests guess far off, and guesses made wrong on
// purpose (scaled, or none) miss every lane.
class BatchFitness : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    setActivePass(GetParam().pass);
    if (GetParam().threads > 0) pool_.reset(new ThreadPool(GetParam().threads));
    tuning_.sharing = GetParam().sharing;
    if (GetParam().sharing == PointSharing::chunks) {
      tuning_.chunkLegPoints = GetParam().piecePoints;
    } else {
      tuning_.piecePoints = GetParam().piecePoints;
    }
    tuning_.estimateSkew = GetParam().skew;
  }
  void TearDown() override { setActivePass(nullptr); }

  // The threads the next batch takes.
  int nextShares() const {
    const int threads = GetParam().threads, shares = GetParam().shares;
    return shares > 0 ? shares : shares == 0 ? threads : 2 + batches_ % (threads - 1);
  }
  bool sharesPoints(int count) const { return nextShares() > (count + laneBlock - 1) / laneBlock; }
  bool inChunks() const { return GetParam().sharing == PointSharing::chunks; }
  // The default blocks leave the few thousand points of a test one chunk.
  void keepSeveralChunks() {
    if (inChunks() && tuning_.chunkLegPoints == 0) tuning_.chunkLegPoints = 500;
  }
  ScorerTuning& tuning() { return tuning_; }
  ParallelScratch& scratch() { return scratch_; }

  // Scores a batch in this test's way; the scratch space serves every
  // batch of the test, as it serves every batch of a search. A thread that
  // lost its CPU may still be at its part of the batch when it returns:
  // unless `settled` is false, this waits for it, since the test may free
  // the points next.
  void score(PointSpan points, const PointGrid& grid, const ParamVector* candidates,
             int count, double* scores, bool settled = true) {
    if (pool_ != nullptr) {
      const int shares = nextShares();
      ++batches_;
      batchFitnessParallel(points, grid, scratch_, *pool_, candidates, count, scores, shares,
                           tuning_);
      if (settled) scratch_.settle();
    } else {
      batchFitness(points, grid, selection_, candidates, count, scores);
    }
  }

 private:
  std::unique_ptr<ThreadPool> pool_;
  PointSelection selection_;
  ParallelScratch scratch_;
  ScorerTuning tuning_;
  int batches_ = 0;
};

// The passes to test: every one this CPU can run, or those named in
// MORVANTA_TEST_PASSES (a comma-separated list), for a slow build that one
// stands for all.
bool testsPass(const Pass& pass) {
  if (!pass.available()) return false;
  const char* only = std::getenv("MORVANTA_TEST_PASSES");
  if (only == nullptr || *only == '\0') return true;
  const std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + pass.name + ",") != std::string::npos;
}

// Settles a scratch when it ends.
struct Settled {
  ParallelScratch& scratch;
  ~Settled() { scratch.settle(); }
};

std::vector<Way> everyWay() {
  std::vector<Way> ways;
  for (const Pass& p : passes()) {
    if (!testsPass(p)) continue;
    for (int threads : {0, 1, 2, 3, 7, 16}) ways.push_back({&p, threads});
    ways.push_back({&p, 7, 700});
    ways.push_back({&p, 16, 0});
    ways.push_back({&p, 16, 5, 1.0, 5});
    ways.push_back({&p, 16, 5, 1.0, -1});
    const PointSharing chunks = PointSharing::chunks;
    for (int threads : {2, 3, 7, 16}) ways.push_back({&p, threads, 5, 1.0, 0, chunks});
    ways.push_back({&p, 7, 64, 1.0, 0, chunks});
    ways.push_back({&p, 16, 0, 1.0, 0, chunks});
    ways.push_back({&p, 16, 5, 1.0, 5, chunks});
    ways.push_back({&p, 16, 5, 1.0, -1, chunks});
  }
  // What a wrong guess costs is the same work on every pass.
  for (double skew : {2.0, 0.75, 0.0}) {
    ways.push_back({findPass("portable"), 7, 300, skew});
    ways.push_back({findPass("portable"), 7, 7, skew, 0, PointSharing::chunks});
  }
  return ways;
}

std::string wayName(const ::testing::TestParamInfo<Way>& info) {
  return ::testing::PrintToString(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, BatchFitness, ::testing::ValuesIn(everyWay()), wayName);

// Every batch size, centres all over the box (and a few outside it), data
// with the awkward points around them: each score equals the plain loop's.
TEST_P(BatchFitness, EqualsThePlainLoopBitForBit) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> cx(0, 300), angle(-0.2, 1.6), jitter(-3, 3);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<ParamVector> candidates;
    const ParamVector around{cx(rng), cx(rng), angle(rng)};
    PointSet points = awkwardPoints(around, rng);
    if (trial % 5 == 0) points.clear();
    const int count = 1 + trial % batchWidth;
    for (int j = 0; j < count; ++j) {
      if (j == 0) {
        candidates.push_back(around);
      } else if (j % 3 == 0) {
        candidates.push_back({cx(rng), cx(rng), angle(rng)});
      } else {
        candidates.push_back({around[0] + jitter(rng), around[1] + jitter(rng), angle(rng)});
      }
    }
    if (trial % 7 == 3) candidates.back() = {-50.0, 400.0, 3.0};
    const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
    double scores[batchWidth];
    score(points, grid, candidates.data(), count, scores);
    for (int j = 0; j < count; ++j) {
      const double expected = crossFitness(points, candidates[j]);
      EXPECT_TRUE(sameBits(scores[j], expected))
          << "trial " << trial << " lane " << j << ": " << scores[j] << " vs " << expected;
    }
  }
}

// Dense clouds where most points are inliers and the sums are long.
TEST_P(BatchFitness, LongSumsOfDenseCrossesStayInFileOrder) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0, 0.7);
  std::uniform_real_distribution<double> along(-30, 30);
  PointSet points;
  for (int i = 0; i < 50000; ++i) {
    const double a = along(rng);
    if (i % 2) {
      points.push_back({120 + a + noise(rng), 80 + noise(rng)});
    } else {
      points.push_back({120 + noise(rng), 80 + a});
    }
  }
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  // A second batch, a little moved, as a search's next batch is.
  for (int round = 0; round < 2; ++round) {
    std::vector<ParamVector> candidates;
    for (int j = 0; j < batchWidth; ++j) {
      candidates.push_back({120 + 0.1 * j + 0.3 * round, 80 - 0.05 * j, 0.01 * j});
    }
    double scores[batchWidth];
    score(points, grid, candidates.data(), batchWidth, scores);
    for (int j = 0; j < batchWidth; ++j) {
      EXPECT_TRUE(sameBits(scores[j], crossFitness(points, candidates[j])))
          << "round " << round << " lane " << j;
    }
  }
}

// Other radii and inlier distances, in a wider box and data of another
// scale: every score is the plain loop's with those tunables, points exactly
// at the radius and the distance included.
TEST_P(BatchFitness, OtherTunablesEqualThePlainLoop) {
  const Tunables settings[] = {{0.5, 7.0}, {6.0, 60.0}, {2.0, 3.0}, {0.01, 200.0}};
  std::mt19937_64 rng(99);
  for (const Tunables& t : settings) {
    std::uniform_real_distribution<double> along(-1.5 * t.crossRadius, 1.5 * t.crossRadius);
    std::uniform_real_distribution<double> across(-2 * t.inlierDistance, 2 * t.inlierDistance);
    std::uniform_real_distribution<double> box(-500, 2500);
    const ParamVector centre{900, 1200, 0.4};
    PointSet points;
    for (int i = 0; i < 3000; ++i) {
      const double a = along(rng), b = across(rng);
      if (i % 3 == 0) {
        points.push_back({box(rng), box(rng)});
      } else if (i % 3 == 1) {
        points.push_back({centre[0] + a * std::cos(0.4) - b * std::sin(0.4),
                          centre[1] + a * std::sin(0.4) + b * std::cos(0.4)});
      } else {
        points.push_back({centre[0] + a, centre[1] + b});
      }
    }
    points.push_back({centre[0] + t.crossRadius, centre[1]});
    points.push_back({centre[0] + 3, centre[1] + t.inlierDistance});
    const ParamVector lower{-400, -400, -0.2}, upper{2400, 2400, 1.6};
    const PointGrid grid = buildPointGrid(points, lower, upper, t);
    std::uniform_real_distribution<double> jitter(-2, 2), angle(-0.2, 1.6);
    std::vector<ParamVector> candidates{{centre[0], centre[1], 0.0}};
    for (int j = 1; j < batchWidth; ++j) {
      candidates.push_back({centre[0] + jitter(rng) * t.inlierDistance,
                            centre[1] + jitter(rng) * t.inlierDistance, angle(rng)});
    }
    double scores[batchWidth];
    score(points, grid, candidates.data(), batchWidth, scores);
    for (int j = 0; j < batchWidth; ++j) {
      const double expected = crossFitness(points, candidates[j], t);
      EXPECT_TRUE(sameBits(scores[j], expected))
          << "radius " << t.crossRadius << " distance " << t.inlierDistance << " lane " << j
          << ": " << scores[j] << " vs " << expected;
    }
  }
}

// 4 000 points along a thin line through (150, 150): every candidate near it
// sums the same long run of points, which the threads share.
PointSet thinLine(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> along(-30, 30), across(-1, 1);
  PointSet points;
  for (int i = 0; i < 4000; ++i) points.push_back({150 + along(rng), 150 + across(rng)});
  return points;
}

// `count` candidates near that line.
std::vector<ParamVector> alongTheLine(int count) {
  std::vector<ParamVector> candidates;
  for (int j = 0; j < count; ++j) candidates.push_back({150 + 0.2 * j, 150, 0.01 * j});
  return candidates;
}

// A thread that fails while others wait on its piece fails the batch, with
// its own exception, and the next batch runs as if nothing had happened.
TEST_P(BatchFitness, AFailureInOneThreadIsTheBatchsFailure) {
  const int count = 5;  // one block of lanes: every thread shares the points
  if (!sharesPoints(count)) GTEST_SKIP() << "no thread here waits on another";
  const PointSet points = thinLine(3);
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  const std::vector<ParamVector> candidates = alongTheLine(count);
  double scores[batchWidth];
  const ScorerStep::Kind scoring =
      inChunks() ? ScorerStep::Kind::scoreChunk : ScorerStep::Kind::scorePiece;
  keepSeveralChunks();
  for (std::size_t failing : {0, 2}) {
    tuning().beforeStep = [failing, scoring](const ScorerStep& step) {
      if (step.kind == scoring && step.item == failing) throw std::bad_alloc();
    };
    EXPECT_THROW(score(points, grid, candidates.data(), count, scores), std::bad_alloc) << failing;
  }
  tuning().beforeStep = nullptr;
  score(points, grid, candidates.data(), count, scores);
  for (int j = 0; j < count; ++j) {
    EXPECT_TRUE(sameBits(scores[j], crossFitness(points, candidates[j]))) << "lane " << j;
  }
}

// A thread held back at any step of a batch (scoring a piece, planning it,
// joining a group of lanes, scoring a block of lanes) holds up no one for
// long: another takes the step over, the batch's work ends while the thread
// is still held, and the scores are the plain loop's.
TEST_P(BatchFitness, AThreadHeldBackAtAnyStepIsTakenOver) {
  if (GetParam().threads < 2) GTEST_SKIP() << "no other thread to take over";
  const PointSet points = thinLine(5);
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  using Kind = ScorerStep::Kind;
  const struct {
    Kind kind;
    std::size_t item;
    int count;  // candidates: 5 share the points, 20 (3 blocks) the blocks on up to 3 threads
    bool chunks;  // a step of the points in chunks
    double skew;  // 0: every chunk's lanes miss, and are scored again
  } holds[] = {
      {Kind::scorePiece, 0, 5, false, 1.0},  {Kind::scorePiece, 3, 5, false, 1.0},
      {Kind::planPiece, 0, 5, false, 1.0},   {Kind::planPiece, 2, 5, false, 1.0},
      {Kind::joinLanes, 0, 5, false, 1.0},   {Kind::joinLanes, 2, 5, false, 1.0},
      {Kind::scoreBlock, 0, 20, false, 1.0}, {Kind::scoreBlock, 1, 20, false, 1.0},
      {Kind::scoreChunk, 0, 5, true, 1.0},   {Kind::scoreChunk, 2, 5, true, 1.0},
      {Kind::fixChunk, 1, 5, true, 0.0},     {Kind::joinLanes, 0, 5, true, 1.0},
      {Kind::joinLanes, 4, 5, true, 1.0},    {Kind::scoreBlock, 0, 20, true, 1.0},
      {Kind::sampleChunk, 0, 5, true, 1.0},  {Kind::sampleChunk, 2, 5, true, 1.0},
  };
  keepSeveralChunks();
  const std::thread::id caller = std::this_thread::get_id();
  for (const auto& hold : holds) {
    const bool blocks = hold.kind == Kind::scoreBlock;
    if (blocks == sharesPoints(hold.count) || hold.chunks != inChunks()) continue;
    tuning().estimateSkew = hold.skew * GetParam().skew;
    SCOPED_TRACE(static_cast<int>(hold.kind) * 100 + static_cast<int>(hold.item));
    // The first thread to come to the step, taking it over or not (on a
    // busy machine a step may be taken over before its own thread gets to
    // it), is held there: the caller until the batch's work is done, a
    // worker until the batch has returned, where the caller does not wait
    // for it.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, workerHeld = false, finished = false, returned = false;
    bool timedOut = false, out = false;
    tuning().beforeStep = [&](const ScorerStep& step) {
      std::unique_lock<std::mutex> lock(mutex);
      if (step.kind == Kind::finished) {
        finished = true;
        changed.notify_all();
        return;
      }
      if (step.kind != hold.kind || step.item != hold.item || held) return;
      held = true;
      workerHeld = std::this_thread::get_id() != caller;
      const bool waitForReturn = workerHeld && !blocks;
      timedOut = !changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return waitForReturn ? returned : finished; });
      out = true;
      changed.notify_all();
    };
    const std::vector<ParamVector> candidates = alongTheLine(hold.count);
    double scores[batchWidth];
    score(points, grid, candidates.data(), hold.count, scores, false);
    {
      std::unique_lock<std::mutex> lock(mutex);
      returned = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return out || !held; });
    }
    scratch().settle();
    tuning().beforeStep = nullptr;
    tuning().estimateSkew = GetParam().skew;
    ASSERT_TRUE(held) << "no thread came to the step";
    EXPECT_FALSE(timedOut) << "the batch waited for the thread held back";
    for (int j = 0; j < hold.count; ++j) {
      EXPECT_TRUE(sameBits(scores[j], crossFitness(points, candidates[j]))) << "lane " << j;
    }
  }
}

// A batch whose points are shared returns once its work is done, while a
// worker that took a piece is still held back in it: the caller waits at
// its first piece until a worker has come to one, so that one does.
TEST(SharedPoints, ABatchReturnsWhileAWorkerIsStillAtIt) {
  for (const PointSharing sharing : {PointSharing::pieces, PointSharing::chunks}) {
    SCOPED_TRACE(static_cast<int>(sharing));
    const PointSet points = thinLine(6);
    const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
    const std::vector<ParamVector> candidates = alongTheLine(5);
    ThreadPool pool(3);
    ParallelScratch scratch;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool workerHeld = false, returned = false, out = false, timedOut = false;
    ScorerTuning tuning;
    tuning.sharing = sharing;
    tuning.piecePoints = 100;
    tuning.chunkLegPoints = 100;
    const ScorerStep::Kind scoring = sharing == PointSharing::chunks
                                         ? ScorerStep::Kind::scoreChunk
                                         : ScorerStep::Kind::scorePiece;
    tuning.beforeStep = [&](const ScorerStep& step) {
      if (step.kind != scoring) return;
      std::unique_lock<std::mutex> lock(mutex);
      if (std::this_thread::get_id() == caller) {
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return workerHeld; });
        return;
      }
      if (workerHeld) return;
      workerHeld = true;
      changed.notify_all();
      timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
      out = true;
      changed.notify_all();
    };
    double scores[batchWidth];
    batchFitnessParallel(points, grid, scratch, pool, candidates.data(), 5, scores, 0, tuning);
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(workerHeld);
      EXPECT_FALSE(out) << "the batch waited for the worker held back";
      returned = true;
      changed.notify_all();
    }
    scratch.settle();
    EXPECT_TRUE(out);
    EXPECT_FALSE(timedOut);
    for (int j = 0; j < 5; ++j) {
      EXPECT_TRUE(sameBits(scores[j], crossFitness(points, candidates[j]))) << "lane " << j;
    }
  }
}

// One selection serves a run of batches, as in a search: batches that
// wander, gather closely, and scatter again, each begun while threads may
// still be at their part of the one before.
TEST_P(BatchFitness, SharedSelectionServesEveryLaterBatchExactly) {
  std::mt19937_64 rng(11);
  const ParamVector around{150.0, 150.0, 0.9};
  PointSet points = awkwardPoints(around, rng);
  std::uniform_real_distribution<double> box(0, 300), unit(-1, 1);
  for (int i = 0; i < 3000; ++i) points.push_back({150 + 30 * unit(rng), 150 + 30 * unit(rng)});
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  // Ended first, however the test ends: the threads may read the points.
  const Settled settled{scratch()};
  double x = 150, y = 150;
  for (int batch = 0; batch < 300; ++batch) {
    const double spread = batch < 50 ? 100.0 : batch < 250 ? 3.0 / (batch - 49) : 150.0;
    x += unit(rng) * spread * 0.3;
    y += unit(rng) * spread * 0.3;
    x = std::min(300.0, std::max(0.0, x));
    y = std::min(300.0, std::max(0.0, y));
    std::vector<ParamVector> candidates;
    const int count = 1 + batch % batchWidth;
    for (int j = 0; j < count; ++j) {
      candidates.push_back({std::min(300.0, std::max(0.0, x + spread * unit(rng))),
                            std::min(300.0, std::max(0.0, y + spread * unit(rng))),
                            0.9 + 0.7 * unit(rng)});
    }
    double scores[batchWidth];
    score(points, grid, candidates.data(), count, scores, false);
    for (int j = 0; j < count; ++j) {
      ASSERT_TRUE(sameBits(scores[j], crossFitness(points, candidates[j])))
          << "batch " << batch << " lane " << j << ": " << std::hexfloat << scores[j];
    }
  }
}

TEST_P(BatchFitness, GridForAnUnusualBoxStillScoresExactly) {
  std::mt19937_64 rng(3);
  const ParamVector around{5.0, -2.0, 0.3};
  const PointSet points = awkwardPoints(around, rng);
  const ParamVector boxes[][2] = {
      {{-1e6, -1e6}, {1e6, 1e6}},
      {{0.0}, {1.0}},
      {{0.0, 0.0}, {-HUGE_VAL, HUGE_VAL}},
      {{10.0, 10.0}, {10.0, 10.0}},
  };
  for (const auto& box : boxes) {
    const PointGrid grid = buildPointGrid(points, box[0], box[1]);
    double result;
    score(points, grid, &around, 1, &result);
    EXPECT_TRUE(sameBits(result, crossFitness(points, around))) << "box " << (&box - boxes);
  }
}

// The bounds of the calling thread's stack.
struct StackBounds {
  unsigned char* low;
  unsigned char* high;
};

StackBounds stackOfThisThread() {
  pthread_attr_t attr;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
  }
  return {static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + size};
}

constexpr unsigned char paint = 0xA5;

// Fills the stack below the caller's frame, but for a margin under it.
__attribute__((noinline)) void paintStack(const StackBounds& stack) {
  unsigned char* const below =
      static_cast<unsigned char*>(__builtin_frame_address(0)) - 4096;
  for (volatile unsigned char* p = stack.low; p < below; ++p) *p = paint;
}

// How deep the stack has been used since it was painted.
std::size_t stackUsed(const StackBounds& stack) {
  const unsigned char* p = stack.low;
  while (p < stack.high && *p == paint) ++p;
  return static_cast<std::size_t>(stack.high - p);
}

// Every worker of `pool` runs job() once, whatever shares the caller takes.
void onEveryWorker(ThreadPool& pool, const std::function<void()>& job) {
  std::mutex mutex;
  std::set<std::thread::id> done;
  const std::thread::id caller = std::this_thread::get_id();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (static_cast<int>(done.size()) < pool.size() - 1 && std::chrono::steady_clock::now() < end) {
    pool.run([&](int) {
      const std::thread::id me = std::this_thread::get_id();
      if (me == caller) {
        // Keeps its share until the workers have had theirs, or a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until) {
          std::lock_guard<std::mutex> lock(mutex);
          if (static_cast<int>(done.size()) >= pool.size() - 1) return;
        }
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (done.count(me) != 0) return;
      }
      job();
      std::lock_guard<std::mutex> lock(mutex);
      done.insert(me);
    });
  }
}

// The scorer's deepest calls on a worker (a piece's chains, the lanes
// guessed wrong scored again, the joining's runs worked out again, a block
// of lanes, and an exception thrown and caught) use a small part of the
// stack a worker has: measured by painting the workers' stacks first.
TEST(PoolStacks, TheScorersDeepestCallsUseLittleOfAWorkersStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' frames are not the program's";
#endif
  ThreadPool pool(4);
  std::mutex mutex;
  std::map<std::thread::id, StackBounds> stacks;
  onEveryWorker(pool, [&] {
    const StackBounds stack = stackOfThisThread();
    paintStack(stack);
    std::lock_guard<std::mutex> lock(mutex);
    stacks[std::this_thread::get_id()] = stack;
  });
  ASSERT_EQ(static_cast<int>(stacks.size()), pool.size() - 1);

  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> along(-30, 30), across(-1, 1), box(0, 300);
  PointSet points;
  for (int i = 0; i < 20000; ++i) {
    points.push_back(i % 5 == 0 ? Point{box(rng), box(rng)}
                                : Point{150 + along(rng), 150 + across(rng)});
  }
  const PointGrid grid = buildPointGrid(points, boxLower, boxUpper);
  ParallelScratch scratch;
  double scores[batchWidth];
  for (int count : {3, 30}) {
    std::vector<ParamVector> candidates;
    for (int j = 0; j < count; ++j) candidates.push_back({150 + 0.3 * j, 150 - 0.1 * j, 0.02 * j});
    for (double skew : {1.0, 0.5, 3.0}) {
      ScorerTuning tuning;
      tuning.estimateSkew = skew;
      batchFitnessParallel(points, grid, scratch, pool, candidates.data(), count, scores, 0,
                           tuning);
    }
    ScorerTuning failing;
    failing.beforeStep = [](const ScorerStep&) { throw std::bad_alloc(); };
    EXPECT_THROW(
        batchFitnessParallel(points, grid, scratch, pool, candidates.data(), count, scores, 0,
                             failing),
        std::bad_alloc);
  }

  std::size_t deepest = 0;
  onEveryWorker(pool, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = stacks.find(std::this_thread::get_id());
    if (found != stacks.end()) deepest = std::max(deepest, stackUsed(found->second));
  });
  std::cout << "deepest use of a worker's stack: " << deepest << " bytes of "
            << ThreadPool::stackBytes << "\n";
  EXPECT_GT(deepest, 0u);
  EXPECT_LT(deepest, ThreadPool::stackBytes / 4);
}

}  // namespace

}  // namespace morvanta_pso::internal
