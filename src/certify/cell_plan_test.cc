#include "certify/cell_plan.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "certify/cell_bound.h"
#include "certify/certified_search.h"
#include "certify/same_outcome.h"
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
    expectSameOutcome(got, want);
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

// What the search splits of a box: every centre of the box beyond the root
// scores exactly `beyond`, and every centre of the root scores the same bits
// under the bound's radius as under the score's own.
TEST(CellPlan, TheBoxBeyondReachScoresItsBoundAndTheBoundsRadiusChangesNoScore) {
  struct Case {
    const char* name;
    PointSet points;
    CentreBox box;
    Tunables tunables;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  PointSet cluster, far;
  for (int i = 0; i < 200; ++i) cluster.push_back({100 + 50 * u(rng), 120 + 30 * u(rng)});
  for (int i = 0; i < 200; ++i) far.push_back({1e300 * (1 + 1e-13 * u(rng)), -1e300 * (1 + 1e-13 * u(rng))});
  const Case cases[] = {
      {"a cluster in the default box", cluster, {0, 0, 300, 300}, {}},
      {"a cluster in a box of 1e300", cluster, {-1e300, -1e300, 1e300, 1e300}, {}},
      {"a cluster, a radius of 1e15", cluster, {0, 0, 300, 300}, {2, 1e15}},
      {"a cluster, a tiny radius", cluster, {0, 0, 300, 300}, {1e-3, 1e-9}},
      {"points at 1e300", far, {-1.1e300, -1.1e300, 1.1e300, 1.1e300}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchedBox s = searchedBox(c.points, c.box, c.tunables);
    ASSERT_TRUE(s.reached);
    EXPECT_GE(s.root.x.lo, c.box.xMin);
    EXPECT_LE(s.root.x.hi, c.box.xMax);
    EXPECT_GE(s.root.y.lo, c.box.yMin);
    EXPECT_LE(s.root.y.hi, c.box.yMax);
    EXPECT_LE(s.tunables.crossRadius, c.tunables.crossRadius);
    EXPECT_LE(s.lever, c.tunables.crossRadius);
    // Centres just past the root's sides, and anywhere beyond them.
    const double xs[] = {std::nextafter(s.root.x.lo, -INFINITY), std::nextafter(s.root.x.hi, INFINITY)};
    const double ys[] = {std::nextafter(s.root.y.lo, -INFINITY), std::nextafter(s.root.y.hi, INFINITY)};
    for (int i = 0; i < 400; ++i) {
      const double angle = -0.2 + 1.6 * u(rng);
      const double along = u(rng);
      const ParamVector p =
          i % 2 == 0
              ? ParamVector{xs[i / 2 % 2], s.root.y.lo + (s.root.y.hi - s.root.y.lo) * along, angle}
              : ParamVector{s.root.x.lo + (s.root.x.hi - s.root.x.lo) * along, ys[i / 2 % 2], angle};
      if (!(p[0] >= c.box.xMin && p[0] <= c.box.xMax && p[1] >= c.box.yMin && p[1] <= c.box.yMax)) {
        continue;
      }
      ASSERT_TRUE(sameBits(crossFitness(c.points, p, c.tunables), s.beyond)) << p[0] << " " << p[1];
    }
    for (int i = 0; i < 400; ++i) {
      const ParamVector p = {s.root.x.lo + (s.root.x.hi - s.root.x.lo) * u(rng),
                             s.root.y.lo + (s.root.y.hi - s.root.y.lo) * u(rng), -0.2 + 1.6 * u(rng)};
      ASSERT_TRUE(sameBits(crossFitness(c.points, p, c.tunables), crossFitness(c.points, p, s.tunables)));
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::internal::certify
