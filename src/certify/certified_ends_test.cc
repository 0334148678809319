// The certified search ends of itself on inputs that once kept it going
// for ever or until its memory ran out, each with a true bound and a word on
// how it ended; and what a call after each round sees and may do.
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certify/cell_bound.h"
#include "certify/certified_search.h"
#include "certify/same_outcome.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

enum class Ended { proven, atFloor, memory, time };

const char* nameOf(Ended e) {
  switch (e) {
    case Ended::proven: return "proven";
    case Ended::atFloor: return "cells at the floor";
    case Ended::memory: return "memory limit";
    case Ended::time: return "time limit";
  }
  return "?";
}

Ended endingOf(const CertifiedOutcome& o) {
  if (o.timedOut) return Ended::time;
  if (o.memoryLimitReached) return Ended::memory;
  if (o.cellsAtFloor) return Ended::atFloor;
  return Ended::proven;
}

// The same outcome, ended the same way.
void expectSameEnd(const CertifiedOutcome& a, const CertifiedOutcome& b) {
  expectSameOutcome(a, b);
  EXPECT_EQ(endingOf(a), endingOf(b));
}

PointSet uniform(int n, double lo, double hi, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  PointSet pts;
  for (int i = 0; i < n; ++i) pts.push_back({u(rng), u(rng)});
  return pts;
}

// Two crosses of near the same strength, their arms with gaps, in heavy
// clutter: the best cross lies inside cells whose centres score below it.
PointSet twoGappedCrosses(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> along(-20, 20), coin(0, 1), box(0, 300);
  std::normal_distribution<double> across(0, 0.8);
  PointSet pts;
  const double crosses[2][3] = {{100, 110, 0.3}, {200, 190, 1.1}};
  for (int i = 0; i < n * 6 / 10; ++i) {
    const double* c = crosses[i % 2];
    const double a = coin(rng) < 0.5 ? c[2] : c[2] + M_PI / 2;
    double t = along(rng);
    if (std::fabs(t) > 6 && std::fabs(t) < 11) t = -t * 1.7;  // a gap in each arm
    if (std::fabs(t) > 20) continue;
    const double e = across(rng);
    pts.push_back({c[0] + t * std::cos(a) - e * std::sin(a), c[1] + t * std::sin(a) + e * std::cos(a)});
  }
  while (pts.size() < static_cast<std::size_t>(n)) pts.push_back({box(rng), box(rng)});
  return pts;
}

struct Case {
  const char* name;
  PointSet points;
  CentreBox box;
  Tunables tunables;
  double gap;
  double timeLimit;
  std::uint64_t memoryLimit;
  Ended ended;
  // The best score known, where the scene has one: the search must reach it
  // (NAN: not known).
  double optimum;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const CentreBox standard{0, 0, 300, 300};
  {
    // On a line, the best cross has its centre on a point and the points
    // 20 from it exactly on its radius: no cell's centre is ever there.
    PointSet line;
    for (int y = 1; y <= 200; ++y) line.push_back({100, static_cast<double>(y)});
    all.push_back({"points on a line", line, {80, 1, 120, 200}, {}, 1e-6, 0, 0, Ended::proven,
                   -318});
  }
  {
    // Every point within the radius and on a line at a slant: the best
    // cross scores 0 to rounding, which no cell's centre comes near, and
    // neither does a simplex, whose steps stop short of a turn that exact.
    PointSet slant;
    for (int i = 1; i <= 200; ++i) slant.push_back({0.05 * i, 0.1 * i + 1});
    all.push_back({"points on a slanted line, all within the radius", slant, {0, 0, 10, 21}, {},
                   1e-6, 0, 0, Ended::proven, NAN});
    PointSet line;
    for (int y = 1; y <= 200; ++y) line.push_back({100, static_cast<double>(y)});
    all.push_back({"points on a line and a radius of 1e6", line, {80, 1, 120, 200}, {2, 1e6}, 1e-6,
                   0, 0, Ended::proven, -0.0});
  }
  all.push_back({"identical points", PointSet(200, Point{50, 60}), {30, 40, 70, 80}, {}, 1e-6, 0,
                 0, Ended::proven, -0.0});
  {
    PointSet tiny = uniform(400, 0, 1e-300, 3);
    all.push_back({"a scale of 1e-300 in the default box", tiny, standard, {}, 1e-6, 0, 0,
                   Ended::proven, NAN});
    all.push_back({"a scale of 1e-300 in its own box", tiny, {0, 0, 1e-300, 1e-300}, {}, 1e-6, 0, 0,
                   Ended::proven, NAN});
  }
  all.push_back({"a box of 1e300 each way", uniform(300, 100, 200, 4),
                 {-1e300, -1e300, 1e300, 1e300}, {}, 1e-6, 0, 0, Ended::proven, NAN});
  {
    PointSet far = uniform(300, 1e300, 1.0000000000001e300, 5);
    all.push_back({"points at 1e300 in their own box", far,
                   {1e300, 1e300, 1.0000000000001e300, 1.0000000000001e300}, {}, 1e-6, 0, 0,
                   Ended::atFloor, NAN});
  }
  all.push_back({"a radius of 1e15", uniform(60, 100, 200, 6), standard, {2, 1e15}, 1e-6, 0, 0,
                 Ended::proven, NAN});
  all.push_back({"a radius of 1e300", uniform(60, 100, 200, 7), standard, {2, 1e300}, 1e-6, 0, 0,
                 Ended::proven, NAN});
  all.push_back({"a box far from every point", uniform(100, 0, 10, 8), {500, 500, 600, 600}, {},
                 1e-6, 0, 0, Ended::proven, -200});
  all.push_back({"two gapped crosses in clutter", twoGappedCrosses(3000, 9), standard, {}, 1e-6, 0,
                 0, Ended::proven, NAN});
  all.push_back({"gap 0: to the floor", uniform(200, 100, 200, 10), standard, {}, 0, 0, 0,
                 Ended::atFloor, NAN});
  all.push_back({"gap 0 and a time limit", twoGappedCrosses(20000, 10), standard, {}, 0, 0.02, 0,
                 Ended::time, NAN});
  all.push_back({"gap 0 and a small memory limit", twoGappedCrosses(3000, 11), standard, {}, 0, 0,
                 std::uint64_t{1} << 16, Ended::memory, NAN});
  return all;
}

// Crosses of the box whose exact scores the bound must hold.
void expectBoundHolds(const Case& c, const CertifiedOutcome& o) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 200; ++i) {
    const ParamVector p = {c.box.xMin + (c.box.xMax - c.box.xMin) * u(rng),
                           c.box.yMin + (c.box.yMax - c.box.yMin) * u(rng), -0.2 + 1.8 * u(rng)};
    ASSERT_LE(crossFitness(c.points, p, c.tunables), o.upperBound) << p[0] << " " << p[1];
  }
}

TEST(CertifiedEnds, EveryInputEndsWithATrueBoundTheSameOnEveryThreadCount) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    CertifiedOptions options;
    options.tunables = c.tunables;
    options.gap = c.gap;
    options.timeLimit = c.timeLimit;
    options.memoryLimit = c.memoryLimit;
    const CertifiedOutcome o = certifiedSearch(c.points, c.box, options);
    EXPECT_EQ(nameOf(endingOf(o)), std::string(nameOf(c.ended)));
    const Cross& x = o.cross;
    EXPECT_TRUE(std::isfinite(x.fitness) && std::isfinite(o.upperBound));
    EXPECT_TRUE(sameBits(x.fitness, crossFitness(c.points, {x.x, x.y, x.angle}, c.tunables)));
    EXPECT_GE(o.upperBound, x.fitness);
    EXPECT_TRUE(x.x >= c.box.xMin && x.x <= c.box.xMax && x.y >= c.box.yMin && x.y <= c.box.yMax);
    if (c.ended == Ended::proven) {
      EXPECT_TRUE(withinGap(x.fitness, o.upperBound, c.gap, c.tunables.inlierDistance))
          << x.fitness << " against " << o.upperBound;
    }
    if (!std::isnan(c.optimum)) {
      EXPECT_LE(x.fitness, c.optimum);
      EXPECT_TRUE(withinGap(x.fitness, c.optimum, c.gap, c.tunables.inlierDistance)) << x.fitness;
    }
    expectBoundHolds(c, o);
    if (c.ended != Ended::time) {
      for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        options.threads = threads;
        expectSameEnd(certifiedSearch(c.points, c.box, options), o);
      }
    }
  }
}

// The call after each round: on the caller's thread, in order, its best
// never falling and its bound never rising; and what it throws ends the
// search on every thread count.
TEST(CertifiedEnds, TheCallAfterEachRoundSeesItsProgressAndMayEndIt) {
  const PointSet pts = twoGappedCrosses(4000, 13);
  const CentreBox box{0, 0, 300, 300};
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    CertifiedOptions options;
    options.threads = threads;
    std::vector<std::uint64_t> rounds;
    double best = -INFINITY, bound = INFINITY;
    options.roundDone = [&](std::uint64_t round, double b, double u) {
      rounds.push_back(round);
      EXPECT_GE(b, best);
      EXPECT_LE(u, bound);
      EXPECT_GE(u, b);
      best = b;
      bound = u;
    };
    const CertifiedOutcome o = certifiedSearch(pts, box, options);
    ASSERT_FALSE(rounds.empty());
    for (std::size_t i = 0; i < rounds.size(); ++i) EXPECT_EQ(rounds[i], i);
    EXPECT_TRUE(sameBits(best, o.cross.fitness));

    struct Enough : std::runtime_error {
      Enough() : std::runtime_error("enough") {}
    };
    options.gap = 0;
    options.roundDone = [&](std::uint64_t round, double, double) {
      if (round == 5) throw Enough();
    };
    EXPECT_THROW(certifiedSearch(pts, box, options), Enough);
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
