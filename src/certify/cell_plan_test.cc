#include "certify/cell_plan.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "certify/cell_bound.h"
#include "certify/certified_search.h"
#include "search/finding.h"
#include "test_util.h"

namespace morvanta_pso::internal::certify {

namespace {

// A cross, the rest uniform over the default box.
PointSet crossScene(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> along(-20, 20), coin(0, 1), box(0, 300);
  std::normal_distribution<double> across(0, 0.5);
  PointSet pts;
  for (int i = 0; i < n * 6 / 10; ++i) {
    const double a = coin(rng) < 0.5 ? 0.45 : 0.45 + M_PI / 2;
    const double t = along(rng), e = across(rng);
    pts.push_back({140 + t * std::cos(a) - e * std::sin(a), 110 + t * std::sin(a) + e * std::cos(a)});
  }
  while (pts.size() < static_cast<std::size_t>(n)) pts.push_back({box(rng), box(rng)});
  return pts;
}

// A plan driven by a plain loop on one thread: rounds made `ahead` ahead of
// the one bounded, every sweep bounded in order, scores by crossFitness.
CertifiedOutcome planOnALoop(PointSpan pts, const CentreBox& box, const CertifiedOptions& o,
                             std::size_t ahead) {
  const Tunables& t = o.tunables;
  const SearchedBox searched = searchedBox(pts, box, t);
  const Point origin = searched.origin;
  auto score = [&](const ParamVector& centre) { return crossFitness(pts, centre, t); };
  CellPlan plan(pts.size(), searched, searched.tunables, o.gap);
  plan.start(score(plan.rootCentre()));
  struct Slot {
    RoundLayout made;
    RoundCells taken;
  };
  std::vector<Slot> ring(ahead + 1);
  std::vector<SweepSums> sums;
  std::vector<ChildFound> found;
  std::uint64_t made = 0, done = 0;
  std::size_t splitting = 0;
  auto make = [&] {
    Slot& s = ring[made++ % ring.size()];
    plan.takeRound(s.made, s.taken);
    splitting += s.taken.popped > 0;
  };
  auto concludeNext = [&] {
    Slot& s = ring[done++ % ring.size()];
    const RoundLayout& l = s.made;
    sums.assign(l.sweeps.size(), SweepSums());
    for (std::size_t k = 0; k < l.sweeps.size(); ++k) {
      const Sweep& w = l.sweeps[k];
      const std::vector<std::uint32_t>& strip = l.parentNodes[w.child / 2]->open[w.strip];
      boundSweep(pts, origin, frameOf(l.cells[w.child], searched.tunables), strip.data(), strip.size(), sums[k]);
    }
    found.resize(l.cells.size());
    for (std::size_t c = 0; c < l.cells.size(); ++c) {
      const std::size_t first = l.firstSweep[c];
      found[c] = finishChild(*l.childNodes[c], *l.parentNodes[c / 2], sums.data() + first,
                             l.firstSweep[c + 1] - first, pts.size(), l.cells[c],
                             frameOf(l.cells[c], searched.tunables), origin);
    }
    plan.conclude(s.taken, found.data(), l.cells, score);
    splitting -= s.taken.popped > 0;
  };
  for (std::size_t i = 0; i <= ahead; ++i) make();
  while (splitting > 0) {
    concludeNext();
    make();
  }
  CertifiedOutcome out = plan.counts();
  out.cross = plan.best();
  out.upperBound = plan.upperBound();
  return out;
}

TEST(CellPlan, OnAPlainLoopTheSameBitsAsTheSearchOnOneThread) {
  struct Case {
    int points;
    std::size_t ahead;  // the search makes rounds one ahead from 20 000 points
  };
  const Case cases[] = {{40, 0}, {3000, 0}, {24000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    const PointSet pts = crossScene(c.points, 3);
    const Settings so;
    const CentreBox box = centreBoxOf(pts, so);
    CertifiedOptions o;
    o.polish = false;  // the loop scores the cells' centres alone
    const CertifiedOutcome want = certifiedSearch(pts, box, o);
    const CertifiedOutcome got = planOnALoop(pts, box, o, c.ahead);
    EXPECT_TRUE(sameBits(got.cross.x, want.cross.x));
    EXPECT_TRUE(sameBits(got.cross.y, want.cross.y));
    EXPECT_TRUE(sameBits(got.cross.angle, want.cross.angle));
    EXPECT_TRUE(sameBits(got.cross.fitness, want.cross.fitness));
    EXPECT_TRUE(sameBits(got.upperBound, want.upperBound));
    EXPECT_EQ(got.cells, want.cells);
    EXPECT_EQ(got.pointVisits, want.pointVisits);
    EXPECT_EQ(got.evaluations, want.evaluations);
  }
}

// Children handed back with bounds of the test's own: which centre is
// scored, which children are kept, and which cell the next round splits.
TEST(CellPlan, ConcludeScoresTheFirstBestCentreAndKeepsTheChildrenBelowTheIncumbent) {
  const Cell root{{0, 100}, {0, 100}, {-0.2, 1.37}};
  Tunables t;
  CellPlan plan(100, root, t, 0.1);
  plan.start(-100);
  RoundLayout made;
  RoundCells taken;
  std::vector<ParamVector> scored;
  auto score = [&](const ParamVector& centre) {
    scored.push_back(centre);
    return -20.0;
  };
  // The root's two children: the second's bound meets the incumbent's cost,
  // so it is dropped; the first, of many open points, fills a round alone.
  plan.takeRound(made, taken);
  ASSERT_EQ(made.cells.size(), 2u);
  ChildFound found[2] = {{10, 200, {1, 1, 0}, 40000, 0}, {100, 200, {2, 2, 0}, 40000, 0}};
  plan.conclude(taken, found, made.cells, score);
  EXPECT_TRUE(scored.empty()) << "no centre looked better than the incumbent";

  plan.takeRound(made, taken);
  EXPECT_EQ(taken.popped, 1u);
  ASSERT_EQ(made.cells.size(), 2u);
  const Cell second = made.cells[1];
  // Of equal costs at the centre, the first child's centre is scored; the
  // second child, of the lower bound, is split next though made after.
  ChildFound grandchildren[2] = {{15, 20, {3, 3, 0}, 40000, 0}, {12, 20, {4, 4, 0}, 40000, 0}};
  plan.conclude(taken, grandchildren, made.cells, score);
  ASSERT_EQ(scored.size(), 1u);
  EXPECT_EQ(scored[0], (ParamVector{3, 3, 0}));
  EXPECT_TRUE(sameBits(plan.best().fitness, -20.0));
  EXPECT_TRUE(sameBits(plan.best().x, 3.0));
  EXPECT_TRUE(sameBits(plan.upperBound(), -12.0));
  EXPECT_TRUE(plan.unproven());

  plan.takeRound(made, taken);
  EXPECT_EQ(taken.popped, 1u);
  Cell low, high;
  ASSERT_TRUE(halveCell(second, t.crossRadius, low, high));
  ASSERT_EQ(made.cells.size(), 2u);
  EXPECT_TRUE(sameBits(made.cells[0].x.lo, low.x.lo) && sameBits(made.cells[0].x.hi, low.x.hi) &&
              sameBits(made.cells[0].y.lo, low.y.lo) && sameBits(made.cells[0].y.hi, low.y.hi) &&
              sameBits(made.cells[0].angle.lo, low.angle.lo) &&
              sameBits(made.cells[0].angle.hi, low.angle.hi));
  EXPECT_EQ(plan.counts().cells, 3u);
  EXPECT_EQ(plan.counts().evaluations, 2u);
  EXPECT_EQ(plan.counts().pointVisits, 2u * 100 + 2u * 40000 + 2u * 40000);
}

// Once the incumbent is within the gap of the best bound left, a round
// takes no cell: the search is proven.
TEST(CellPlan, NoRoundOnceProven) {
  const Cell root{{0, 100}, {0, 100}, {-0.2, 1.37}};
  CellPlan plan(100, root, Tunables(), 0.5);
  plan.start(-100);
  RoundLayout made;
  RoundCells taken;
  plan.takeRound(made, taken);
  ChildFound found[2] = {{30, 40, {1, 1, 0}, 10, 0}, {35, 200, {2, 2, 0}, 10, 0}};
  plan.conclude(taken, found, made.cells, [](const ParamVector&) { return -40.0; });
  EXPECT_FALSE(plan.unproven());
  plan.takeRound(made, taken);
  EXPECT_EQ(taken.popped, 0u);
  EXPECT_TRUE(made.cells.empty());
  EXPECT_TRUE(sameBits(plan.upperBound(), -30.0));
}

}  // namespace

}  // namespace morvanta_pso::internal::certify
