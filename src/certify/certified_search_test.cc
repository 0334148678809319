#include "certify/certified_search.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "certify/cell_bound.h"
#include "certify/same_outcome.h"
#include "search/finding.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// Each point picks one of two perpendicular arms by a fair coin, then a uniform place t along it
// and a normal offset e across it. Rotating (t, e) by the arm's angle and adding the centre gives
// the point.
void addCross(PointSet& pts, std::mt19937_64& rng, int n, double cx, double cy, double angle,
              double arm, double noise) {
  std::uniform_real_distribution<double> along(-arm, arm), coin(0, 1);
  std::normal_distribution<double> across(0, noise);
  for (int i = 0; i < n; ++i) {
    const double a = coin(rng) < 0.5 ? angle : angle + M_PI / 2;
    const double t = along(rng), e = across(rng);
    pts.push_back({cx + t * std::cos(a) - e * std::sin(a), cy + t * std::sin(a) + e * std::cos(a)});
  }
}

void addUniform(PointSet& pts, std::mt19937_64& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> box(lo, hi);
  // A braced list evaluates its parts left to right, so x is drawn before y and a seed gives the
  // same points on each run.
  for (int i = 0; i < n; ++i) pts.push_back({box(rng), box(rng)});
}

// A cross, the rest uniform over the default box.
PointSet crossScene(int n, std::uint64_t seed) {
  // The standard fixes the generator's numbers but not the distributions' algorithms, so a seed's
  // points can differ between standard libraries.
  std::mt19937_64 rng(seed);
  PointSet pts;
  // Multiplying before dividing keeps the share in integer arithmetic: n = 40 gives 24 cross
  // points. The clutter then fills up to exactly n, here with 16.
  addCross(pts, rng, n * 6 / 10, 140, 110, 0.45, 20, 0.5);
  addUniform(pts, rng, n - static_cast<int>(pts.size()), 0, 300);
  return pts;
}

// Two crosses and clutter.
PointSet twoCrosses(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  PointSet pts;
  // The shares are 40% and 30%, with clutter for the rest: n = 6000 gives 2400, 1800 and 1800
  // points.
  addCross(pts, rng, n * 4 / 10, 90, 90, 0.2, 20, 0.5);
  addCross(pts, rng, n * 3 / 10, 210, 200, 1.0, 20, 0.5);
  addUniform(pts, rng, n - static_cast<int>(pts.size()), 0, 300);
  return pts;
}

Settings certified(int threads = 1) {
  Settings o;
  o.method = SearchMethod::certified;
  o.threads = threads;
  return o;
}

// Compares the work counts as well as the answer, so a run that reaches the same cross with a
// different amount of work fails. timedOut is not compared.
void expectSameResult(const SearchResult& a, const SearchResult& b) {
  EXPECT_TRUE(sameBits(a.x, b.x));
  EXPECT_TRUE(sameBits(a.y, b.y));
  EXPECT_TRUE(sameBits(a.angle, b.angle));
  EXPECT_TRUE(sameBits(a.fitness, b.fitness));
  EXPECT_TRUE(sameBits(a.upperBound, b.upperBound));
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.pointVisits, b.pointVisits);
  EXPECT_EQ(a.evaluations, b.evaluations);
}

// What the certified search must hold of its result: the fitness is the
// exact score of its cross, within the gap of the bound, inside the box.
void expectCertificate(PointSpan pts, const SearchResult& r, const Settings& o) {
  EXPECT_TRUE(sameBits(r.fitness, crossFitness(pts, {r.x, r.y, r.angle}, tunablesOf(o))));
  EXPECT_GE(r.upperBound, r.fitness);
  EXPECT_TRUE(withinGap(r.fitness, r.upperBound, o.gap, o.inlierDistance))
      << r.fitness << " " << r.upperBound;
  EXPECT_FALSE(r.timedOut);
  const CentreBox box = centreBoxOf(pts, o);
  EXPECT_GE(r.x, box.xMin);
  EXPECT_LE(r.x, box.xMax);
  EXPECT_GE(r.y, box.yMin);
  EXPECT_LE(r.y, box.yMax);
  EXPECT_GE(r.angle, -0.2);
  EXPECT_LE(r.angle, 1.6);
}

TEST(CertifiedSearch, SameBitsOnEveryThreadCount) {
  // The last scene is large enough for the long rounds.
  const PointSet scenes[] = {crossScene(3000, 1), twoCrosses(6000, 2), crossScene(40, 3),
                             crossScene(24000, 4)};
  for (const PointSet& pts : scenes) {
    const SearchResult one = findBestCross(pts, 0, certified(1));
    // Checking the single-threaded result is enough, since the others must match its bits.
    expectCertificate(pts, one, certified(1));
    for (const int threads : {2, 3, 7, 15}) {
      SCOPED_TRACE(threads);
      expectSameResult(findBestCross(pts, 0, certified(threads)), one);
    }
  }
}

TEST(CertifiedSearch, SameBitsWithFarMoreThreadsThanCpus) {
  // Threads lose their CPU in the middle of their sweeps all the time
  // here, so that sweeps are bounded again by others and rounds end while
  // threads are still at them.
  const PointSet pts = crossScene(24000, 5);
  const CentreBox box = centreBoxOf(pts, certified(1));
  CertifiedOptions o;
  const CertifiedOutcome one = certifiedSearch(pts, box, o);
  for (const int threads : {48, 96}) {
    SCOPED_TRACE(threads);
    o.threads = threads;
    expectSameOutcome(certifiedSearch(pts, box, o), one);
  }
}

TEST(CertifiedSearch, SameBitsOnEveryThreadCountWithScoresShared) {
  // Enough points that the threads share the exact scores of the centres
  // too, and each round is started for itself.
  const PointSet pts = crossScene(110000, 6);
  const CentreBox box = centreBoxOf(pts, certified(1));
  CertifiedOptions o;
  o.gap = 1e-3;
  const CertifiedOutcome one = certifiedSearch(pts, box, o);
  // The rounds' thread counts vary within the search (half of them and
  // back, on trial).
  o.threads = 6;
  expectSameOutcome(certifiedSearch(pts, box, o), one);
}

TEST(CertifiedSearch, AnItemHeldByItsThreadIsTakenOver) {
  // A thread of the stream, and one of a round started for itself (scores
  // shared), is held once it has claimed an item (not a round's first, so
  // that another item finishes and tells how long one takes) until the
  // caller, which sees every round to its end, has taken the item over.
  struct Case {
    int points;
    double gap;
  };
  const Case cases[] = {{3000, 1e-6}, {110000, 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    const PointSet pts = crossScene(c.points, 71);
    const CentreBox box = centreBoxOf(pts, certified(1));
    CertifiedOptions o;
    o.gap = c.gap;
    const CertifiedOutcome one = certifiedSearch(pts, box, o);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, takenOver = false, timedOut = false;
    std::uint64_t heldRound = 0;
    std::size_t heldItem = 0;
    o.threads = 4;
    o.beforeStep = [&](const CertifiedStep& step) {
      std::unique_lock<std::mutex> lock(mutex);
      if (held) {
        if (step.kind == CertifiedStep::Kind::finish && step.takingOver &&
            step.round == heldRound && step.item == heldItem) {
          takenOver = true;
          changed.notify_all();
        }
        return;
      }
      if (step.kind != CertifiedStep::Kind::bound || step.takingOver || step.item == 0 ||
          std::this_thread::get_id() == caller) {
        return;
      }
      held = true;
      heldRound = step.round;
      heldItem = step.item;
      timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return takenOver; });
    };
    // On a loaded machine the caller may claim every item before another
    // thread wakes: then nothing was held, and the search is run again.
    CertifiedOutcome shared = certifiedSearch(pts, box, o);
    for (int again = 0; again < 50 && !held; ++again) shared = certifiedSearch(pts, box, o);
    EXPECT_TRUE(held) << "no thread but the caller claimed an item";
    EXPECT_TRUE(takenOver);
    EXPECT_FALSE(timedOut) << "the search waited for the thread held back";
    expectSameOutcome(shared, one);
  }
}

// The best of a fine grid of crosses over a small box, each of the best
// few polished by a pattern search with shrinking steps.
double gridAndPolish(PointSpan pts, const CentreBox& box, const Tunables& t) {
  // The score of each result is reached by a real cross centred in the box, so it can never exceed
  // a correct upper bound.
  struct Found {
    double f;
    ParamVector x;
  };
  std::vector<Found> found;
  const int steps = 40, angles = 180;
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; j <= steps; ++j) {
      for (int k = 0; k < angles; ++k) {
        // Both box edges are on the grid, but the angles stop one step short of the quarter turn,
        // where the cross would repeat. That makes 41 * 41 * 180 = 302580 scores, half a degree
        // apart in angle.
        const ParamVector x{box.xMin + (box.xMax - box.xMin) * i / steps,
                            box.yMin + (box.yMax - box.yMin) * j / steps,
                            -0.2 + (M_PI / 2) * k / angles};
        found.push_back({crossFitness(pts, x, t), x});
      }
    }
  }
  // Only the first 20 need to be in order, best first; they are the starts for the polishing.
  std::partial_sort(found.begin(), found.begin() + 20, found.end(),
                    [](const Found& a, const Found& b) { return a.f > b.f; });
  double best = found[0].f;
  for (int s = 0; s < 20; ++s) {
    ParamVector x = found[s].x;
    double f = found[s].f;
    double step[3] = {(box.xMax - box.xMin) / steps, (box.yMax - box.yMin) / steps,
                      (M_PI / 2) / angles};
    for (int round = 0; round < 60; ++round) {
      bool moved = false;
      for (int d = 0; d < 3; ++d) {
        for (const double dir : {-1.0, 1.0}) {
          ParamVector y = x;
          y[d] += dir * step[d];
          // A centre outside the box is skipped, as its score could rightly exceed a bound proved
          // for the box alone. The angle needs no limit, because every angle repeats one within
          // the quarter turn.
          if (d < 2 && (y[d] < (d == 0 ? box.xMin : box.yMin) || y[d] > (d == 0 ? box.xMax : box.yMax))) {
            continue;
          }
          const double g = crossFitness(pts, y, t);
          if (g > f) {
            f = g;
            // A better point is taken at once, so the remaining directions of the round start from
            // it.
            x = y;
            moved = true;
          }
        }
      }
      // Steps halve only after a round in which all six trials failed, so the search moves at one
      // scale until that scale is used up.
      if (!moved) {
        for (double& s2 : step) s2 *= 0.5;
      }
    }
    best = std::max(best, f);
  }
  return best;
}

TEST(CertifiedSearch, ReachesTheBestOfAnExhaustiveGridAndPolish) {
  struct Case {
    const char* what;
    Tunables tunables;
    CentreBox box;
    int cross, clutter;
    double spread;  // of the clutter
  };
  const Case cases[] = {
      {"a cross", {}, {120, 90, 160, 130}, 50, 30, 40},
      {"a faint cross in clutter", {}, {120, 90, 160, 130}, 12, 60, 30},
      {"a small radius and distance", {0.5, 8}, {130, 100, 150, 120}, 40, 30, 15},
  };
  std::uint64_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rng(seed++);
    PointSet pts;
    addCross(pts, rng, c.cross, 140, 110, 0.45, c.tunables.crossRadius, 0.3 * c.tunables.inlierDistance);
    addUniform(pts, rng, c.clutter / 2, 140 - c.spread, 140 + c.spread);
    std::uniform_real_distribution<double> around(-c.spread, c.spread);
    for (int i = 0; i < c.clutter / 2; ++i) pts.push_back({140 + around(rng), 110 + around(rng)});
    Settings o = certified();
    o.box = c.box;
    o.radius = c.tunables.crossRadius;
    o.inlierDistance = c.tunables.inlierDistance;
    o.gap = 1e-9;
    const SearchResult r = findBestCross(pts, 0, o);
    expectCertificate(pts, r, o);
    const double polished = gridAndPolish(pts, c.box, c.tunables);
    EXPECT_GE(r.upperBound, polished);
    EXPECT_GE(r.fitness, polished - 1e-9 * std::fabs(polished));
  }
}

TEST(CertifiedSearch, NoSwarmAnswerBeatsIt) {
  struct Case {
    const char* what;
    PointSet points;
  };
  const Case cases[] = {
      {"a cross", crossScene(800, 11)},
      {"two crosses", twoCrosses(800, 12)},
      {"a weak cross", [] {
         std::mt19937_64 rng(13);
         PointSet pts;
         addCross(pts, rng, 30, 170, 130, 0.7, 20, 0.5);
         addUniform(pts, rng, 770, 0, 300);
         return pts;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Settings o = certified();
    const SearchResult proof = findBestCross(c.points, 0, o);
    expectCertificate(c.points, proof, o);
    Settings swarm;
    swarm.threads = 1;
    for (std::int64_t seed = 1; seed <= 12; ++seed) {
      const SearchResult r = findBestCross(c.points, seed, swarm);
      EXPECT_LE(r.fitness, proof.upperBound) << seed;
      EXPECT_TRUE(withinGap(r.fitness, proof.fitness, o.gap, o.inlierDistance) ||
                  proof.fitness >= r.fitness)
          << seed;
    }
  }
}

TEST(CertifiedSearch, EveryScaleOfRealData) {
  // A scene shifted and scaled far from the default box: the box from the
  // points, the radius and distance of its scale.
  const PointSet base = crossScene(1500, 21);
  PointSet pts;
  for (const Point& p : base) pts.push_back({1e5 + 3 * p.x, -2e4 + 3 * p.y});
  Settings o = certified(4);
  o.boxFromPoints = true;
  o.radius = 60;
  o.inlierDistance = 6;
  const SearchResult r = findBestCross(pts, 0, o);
  expectCertificate(pts, r, o);
  EXPECT_NEAR(r.x, 1e5 + 3 * 140, 3);
  EXPECT_NEAR(r.y, -2e4 + 3 * 110, 3);
  Settings swarm = o;
  swarm.method = SearchMethod::swarm;
  for (std::int64_t seed = 1; seed <= 4; ++seed) {
    EXPECT_LE(findBestCross(pts, seed, swarm).fitness, r.upperBound);
  }
}

TEST(CertifiedSearch, ScenesWithNothingToFind) {
  struct Case {
    const char* what;
    PointSet points;
  };
  const Case cases[] = {
      {"no points", {}},
      {"every point far from the box", {{1000, 1000}, {-500, 20}, {1e300, -1e300}}},
      {"one point", {{150, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SearchResult r = findBestCross(c.points, 0, certified());
    expectCertificate(c.points, r, certified());
  }
}

TEST(CertifiedSearch, SeveralCrossesOneProofEach) {
  const PointSet pts = twoCrosses(2000, 31);
  const std::vector<SearchResult> found = findSeveralCrosses(pts, 2, 0, certified(3));
  // Asserted rather than expected, because the lines below index both results. The cross with 800
  // points must come before the one with 600.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0].x, 90, 1);
  EXPECT_NEAR(found[0].y, 90, 1);
  EXPECT_NEAR(found[1].x, 210, 1);
  EXPECT_NEAR(found[1].y, 200, 1);
  for (const SearchResult& r : found) EXPECT_GE(r.upperBound, r.fitness);
}

TEST(CertifiedSearch, ATimeLimitEndsItWithTheBestSoFar) {
  std::mt19937_64 rng(41);
  PointSet pts;
  addCross(pts, rng, 400, 170, 130, 0.7, 20, 0.5);
  addUniform(pts, rng, 60000, 0, 300);
  Settings o = certified(2);
  o.timeLimit = 0.02;
  o.gap = 0;
  const SearchResult r = findBestCross(pts, 0, o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(sameBits(r.fitness, crossFitness(pts, ParamVector{r.x, r.y, r.angle})));
  EXPECT_GT(r.upperBound, r.fitness);
  EXPECT_GT(r.cells, 0u);
}

// With the settings from the data, the time limit is the whole finding's:
// the searches on the way to the settings share it with the last one,
// where each took it whole before (ten times the limit in all here), and
// the result still says it stopped there.
TEST(CertifiedSearch, ATimeLimitHoldsForTheSettingsFromTheDataToo) {
  std::mt19937_64 rng(42);
  PointSet pts;
  addCross(pts, rng, 400, 170, 130, 0.7, 20, 0.5);
  addUniform(pts, rng, 60000, 0, 300);
  Settings o = certified(2);
  o.timeLimit = 0.25;
  o.gap = 0;
  o.radiusFromPoints = true;
  o.inlierDistanceFromPoints = true;
  const auto start = std::chrono::steady_clock::now();
  const SearchResult r = findBestCross(pts, 0, o);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  // Not a speed: a budget of a quarter of a second kept, with room for a
  // loaded machine; the searches each taking the whole limit took 2.7 s.
  EXPECT_LT(took.count(), 4 * o.timeLimit);
}

TEST(CertifiedSearch, StopsWhenAsked) {
  const PointSet pts = crossScene(20000, 51);
  std::atomic<bool> stop{true};
  Settings o = certified(2);
  o.stop = &stop;
  EXPECT_THROW(findBestCross(pts, 0, o), SearchStopped);
}

TEST(CertifiedSearch, StopsWhenAskedMidwayOnThreads) {
  // No gap to reach: it runs until it is stopped (or its time runs out).
  const PointSet pts = crossScene(40000, 52);
  std::atomic<bool> stop{false};
  Settings o = certified(4);
  o.gap = 0;
  o.timeLimit = 60;
  o.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  EXPECT_THROW(findBestCross(pts, 0, o), SearchStopped);
  stopper.join();
}

TEST(CertifiedSearch, AWiderGapStopsSooner) {
  const PointSet pts = crossScene(3000, 61);
  Settings wide = certified(2);
  wide.gap = 1e-2;
  const SearchResult loose = findBestCross(pts, 0, wide);
  const SearchResult tight = findBestCross(pts, 0, certified(2));
  expectCertificate(pts, loose, wide);
  EXPECT_LT(loose.cells, tight.cells);
  EXPECT_GE(loose.upperBound, tight.upperBound);
  EXPECT_LE(loose.fitness, tight.upperBound);
}

}  // namespace

}  // namespace morvanta_pso::internal
