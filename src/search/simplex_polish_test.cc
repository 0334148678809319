/*
 * Polishes simple quadratic scores whose tops are known, and checks the point reached, the count
 * of candidates asked for and that the start is never lost. One score is free and tilted; the
 * other has its top behind a wall that the placement enforces.
 */
#include "search/simplex_polish.h"

#include <cmath>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

const Placement asIs = [](const ParamVector& p) { return p; };

// A tilted valley, whose top the simplex reaches, asking within its budget.
TEST(PolishSimplex, ClimbsToTheTopWithinItsBudget) {
  long long asked = 0;
  const BatchFitness fitness = [&](const ParamVector* c, int count, double* scores) {
    asked += count;
    for (int j = 0; j < count; ++j) {
      // u ties the first two dimensions together, which tilts the valley; the top is 0 at (1, 2,
      // 0.3).
      const double u = c[j][0] - 1.0 + c[j][1] - 2.0, v = c[j][1] - 2.0, w = c[j][2] - 0.3;
      scores[j] = -(u * u + 10 * v * v + 50 * w * w);
    }
  };
  const ParamVector start{5.0, -3.0, 0.0};
  double startFitness;
  fitness(&start, 1, &startFitness);
  // Scoring the start is the caller's cost and not part of p.asked.
  asked = 0;
  const Polished p = polishSimplex(start, startFitness, {1.0, 1.0, 0.1}, asIs, fitness, 2000);
  EXPECT_NEAR(p.best[0], 1.0, 1e-2);
  EXPECT_NEAR(p.best[1], 2.0, 1e-2);
  EXPECT_NEAR(p.best[2], 0.3, 1e-3);
  EXPECT_EQ(p.asked, asked);
  EXPECT_LE(p.asked, 2000);

  // Three corners and four tries make 7; another four would pass 10, so at most a shrink of three
  // still fits.
  const Polished short_ = polishSimplex(start, startFitness, {1.0, 1.0, 0.1}, asIs, fitness, 10);
  EXPECT_LE(short_.asked, 10);
  EXPECT_GE(short_.fitness, startFitness);
}

// The result is what was scored: a placed point and its score, never below
// the start, even where every step is worse.
TEST(PolishSimplex, ReturnsAPlacedCandidateNeverBelowTheStart) {
  const Placement clamp = [](const ParamVector& p) {
    return ParamVector{std::max(0.0, p[0]), p[1]};
  };
  const BatchFitness fitness = [](const ParamVector* c, int count, double* scores) {
    for (int j = 0; j < count; ++j) scores[j] = -(c[j][0] + 1) * (c[j][0] + 1) - c[j][1] * c[j][1];
  };
  // The score peaks at -1 in the first dimension, behind the wall, so the best placed value is
  // exactly 0 even where the simplex itself goes below.
  const Polished p = polishSimplex({3.0, 0.5}, -16.25, {1.0, 1.0}, clamp, fitness, 500);
  EXPECT_EQ(p.best[0], 0.0);
  EXPECT_NEAR(p.best[1], 0.0, 1e-2);
  double rescored;
  fitness(&p.best, 1, &rescored);
  EXPECT_EQ(p.fitness, rescored);

  // Steps through the wall only tie with -1, and a tie does not replace the start.
  const Polished stay = polishSimplex({0.0, 0.0}, -1.0, {1.0, 1.0}, clamp, fitness, 500);
  EXPECT_EQ(stay.best, (ParamVector{0.0, 0.0}));
  EXPECT_EQ(stay.fitness, -1.0);
}

}  // namespace

}  // namespace morvanta_pso::internal
