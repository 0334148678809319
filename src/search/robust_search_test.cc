/*
 * Checks the robust search on synthetic point sets whose true cross is known. Scenes are drawn
 * from fixed generator seeds and searched either through findBestCross and findSeveralCrosses or,
 * where the progress text is compared too, straight through robustSearch. Results are judged in
 * two ways: against the true cross within a tolerance, and bit for bit against a fresh score or a
 * reference run. The last test checks the arithmetic that splits the budget, with no search at
 * all.
 */
#include "search/robust_search.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/passes.h"
#include "search/cross_search.h"
#include "search/finding.h"
#include "search/swarm.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

constexpr double quarter = M_PI / 2;

// The centre and angle a cross is drawn with, and later what a found cross is held against.
struct Truth {
  double x, y, angle;
};

// Points on the arms of a cross (half-length 20, noise 0.5 across them).
void addCross(PointSet& points, std::mt19937_64& rng, const Truth& c, int count) {
  std::uniform_real_distribution<double> along(-20, 20), unit(0, 1);
  std::normal_distribution<double> noise(0, 0.5);
  for (int i = 0; i < count; ++i) {
    // An even draw picks the arm, so each arm gets about half of the points, not exactly half.
    const double a = c.angle + (unit(rng) < 0.5 ? 0.0 : quarter);
    const double t = along(rng), e = noise(rng);
    // Turns (t, e), along and across the arm, by a and moves it to the centre: a = 0 gives (x + t,
    // y + e), a quarter turn gives (x - e, y + t).
    points.push_back({c.x + t * std::cos(a) - e * std::sin(a), c.y + t * std::sin(a) + e * std::cos(a)});
  }
}

// Uniform over the 300 by 300 square, with no regard to the cross, so some may land on its arms.
void addOutliers(PointSet& points, std::mt19937_64& rng, int count) {
  std::uniform_real_distribution<double> box(0, 300);
  for (int i = 0; i < count; ++i) points.push_back({box(rng), box(rng)});
}

// Straight lines across the whole box, `perUnit` points a unit of length.
void addLines(PointSet& points, std::mt19937_64& rng, int lines, double perUnit) {
  // The square's diagonal is about 424, so 450 each way from a point inside it reaches past the
  // edges in every direction.
  std::uniform_real_distribution<double> box(0, 300), turn(0, M_PI), along(-450, 450);
  std::normal_distribution<double> noise(0, 0.5);
  for (int l = 0; l < lines; ++l) {
    const double px = box(rng), py = box(rng), a = turn(rng);
    // The count is for the full length of 900; dropping the points outside leaves about perUnit a
    // unit on the part inside.
    for (int i = 0; i < static_cast<int>(perUnit * 900); ++i) {
      const double t = along(rng), e = noise(rng);
      const Point p{px + t * std::cos(a) - e * std::sin(a), py + t * std::sin(a) + e * std::cos(a)};
      if (p.x >= 0 && p.x <= 300 && p.y >= 0 && p.y <= 300) points.push_back(p);
    }
  }
}

struct Scene {
  const char* name;
  PointSet points;
  Truth truth;
};

// The scenes where the swarm settles elsewhere: a weaker second cross;
// lines of clutter; a cross in a corner, most of it outside the box, whose
// angle's only copy in range lies near the top (1.34: the quarter turn
// below, -0.23, is out of range), so that a swarm that comes near the
// angle from below stops at the end, -0.2.
std::vector<Scene> hardScenes() {
  // Callers take element 0 as the scene of two crosses and expect the second at (215, 90, 1.1), so
  // its place and numbers must change together with them.
  std::vector<Scene> scenes;
  {
    // Each scene has its own generator, so changing one leaves the points of the others alone. The
    // standard leaves the distributions' algorithms open, so another standard library may draw
    // other points.
    std::mt19937_64 rng(11);
    Scene s{"two crosses", {}, {80, 210, 0.3}};
    addCross(s.points, rng, s.truth, 700);
    addCross(s.points, rng, {215, 90, 1.1}, 520);
    addOutliers(s.points, rng, 600);
    scenes.push_back(s);
  }
  {
    std::mt19937_64 rng(12);
    Scene s{"clutter lines", {}, {140, 160, 0.9}};
    addCross(s.points, rng, s.truth, 1400);
    // The cross has 1400 points on 80 units of arm, 17.5 a unit; each line gets half that, 8.75,
    // but runs far longer than an arm.
    addLines(s.points, rng, 10, 0.5 * 1400 / 80);
    addOutliers(s.points, rng, 600);
    scenes.push_back(s);
  }
  {
    std::mt19937_64 rng(13);
    Scene s{"corner, angle at the end", {}, {298.8, 1.2, 1.34}};
    // Drawn whole, then cut to the square. The arm at 1.34 leaves it about 1.2 / cos(1.34) = 5.2
    // units above the centre, while half of the other arm stays in nearly full length.
    PointSet all;
    addCross(all, rng, s.truth, 1400);
    addOutliers(all, rng, 600);
    for (const Point& p : all) {
      if (p.x >= 0 && p.x <= 300 && p.y >= 0 && p.y <= 300) s.points.push_back(p);
    }
    scenes.push_back(s);
  }
  return scenes;
}

// Accepts a centre within 1 unit and an angle within one degree, modulo a quarter turn, as a cross
// looks the same after one.
bool finds(const Cross& c, const Truth& t) {
  double d = std::fmod(c.angle - t.angle, quarter);
  // fmod keeps the sign of its dividend. For a found 0.01 and a true 1.57 it gives -1.56, which
  // becomes 0.011 here and passes; the min below handles differences just under a quarter turn.
  if (d < 0) d += quarter;
  return std::hypot(c.x - t.x, c.y - t.y) <= 1.0 && std::min(d, quarter - d) <= M_PI / 180;
}

Settings robust(int threads = 1) {
  Settings o;
  o.method = SearchMethod::robust;
  o.threads = threads;
  return o;
}

TEST(RobustSearch, FindsTheCrossOnHardScenesWhereTheSwarmMissesIt) {
  for (const Scene& s : hardScenes()) {
    // The robust search must succeed on all six seeds, the swarm fail on at least one; otherwise
    // the scene would not tell the two methods apart.
    int swarmMisses = 0;
    for (std::int64_t seed = 1; seed <= 6; ++seed) {
      const SearchResult r = findBestCross(s.points, seed, robust());
      EXPECT_TRUE(finds(r, s.truth)) << s.name << ", seed " << seed << ": " << r.x << " " << r.y
                                     << " " << r.angle;
      Settings swarm;
      swarm.threads = 1;
      swarmMisses += !finds(findBestCross(s.points, seed, swarm), s.truth);
    }
    EXPECT_GT(swarmMisses, 0) << s.name << ": no longer a scene the swarm misses";
  }
}

struct RobustRun {
  Cross cross;
  std::uint64_t evaluations;
  std::string progress;
};

// Calls robustSearch directly to capture its progress text. The options are copied because the
// stream they point to lives only as long as this call.
RobustRun robustRun(PointSpan points, std::uint64_t seed, const Settings& options) {
  std::ostringstream progress;
  Settings o = options;
  o.progress = &progress;
  std::uint64_t random = 0;
  seedRandom(random, seed);
  ParamVector best(3, 0.0);
  // The zeroed evaluations matter: robustSearch adds to the counter and does not reset it.
  RobustRun r{};
  r.cross.fitness = robustSearch(points, crossSearchBox(o.box), best, random, o, &r.evaluations);
  r.cross.x = best[0];
  r.cross.y = best[1];
  r.cross.angle = best[2];
  r.progress = progress.str();
  return r;
}

// The scenes on the plain loop's bits: a returned cross scores its fitness
// exactly, its angle is in range, and every pass and thread count gives the
// same cross, evaluations and progress.
TEST(RobustSearch, EveryPassAndThreadCountGivesTheSameBits) {
  for (const Scene& s : hardScenes()) {
    // The reference is taken before the loop below selects a pass.
    const RobustRun want = robustRun(s.points, 7, robust(1));
    EXPECT_TRUE(sameBits(want.cross.fitness,
                         crossFitness(s.points, ParamVector{want.cross.x, want.cross.y, want.cross.angle})))
        << s.name;
    EXPECT_GE(want.cross.angle, -0.2);
    EXPECT_LE(want.cross.angle, 1.6);
    EXPECT_GT(want.evaluations, 0u);
    for (const Pass& pass : passes()) {
      // Passes this machine cannot run are left out, so what is covered depends on the machine.
      if (!pass.available()) continue;
      setActivePass(&pass);
      for (int threads : {1, 2, 5}) {
        const RobustRun got = robustRun(s.points, 7, robust(threads));
        const std::string what = std::string(s.name) + " " + pass.name + " on " +
                                 std::to_string(threads) + " threads";
        EXPECT_TRUE(sameBits(got.cross.x, want.cross.x)) << what;
        EXPECT_TRUE(sameBits(got.cross.y, want.cross.y)) << what;
        EXPECT_TRUE(sameBits(got.cross.angle, want.cross.angle)) << what;
        EXPECT_TRUE(sameBits(got.cross.fitness, want.cross.fitness)) << what;
        EXPECT_EQ(got.evaluations, want.evaluations) << what;
        EXPECT_EQ(got.progress, want.progress) << what;
      }
    }
    // The selected pass outlives the loop, so it is cleared before the next scene's reference run
    // and the tests that follow.
    setActivePass(nullptr);
  }
}

// Every setting reaches the robust search: the centre stays in the box,
// the fitness is the exact score under the settings' tunables, and the
// budget is the swarm's particles times iterations.
TEST(RobustSearch, TakesEverySetting) {
  const Scene s = hardScenes()[0];
  // Takes a plain function pointer, so the lambdas passed in must capture nothing.
  auto with = [](void (*set)(Settings&)) {
    Settings o = robust();
    set(o);
    return o;
  };
  // The first case is used again after the loop and must stay first. The smallest budgets give no
  // proposals and one swarm of no iterations, yet must still return a scored cross.
  const struct {
    const char* what;
    Settings options;
  } cases[] = {
      {"a box away from the cross", with([](Settings& o) { o.box = {150, 20, 260, 130}; })},
      {"radius and distance", with([](Settings& o) { o.radius = 35; o.inlierDistance = 1.25; })},
      {"a wide radius and a narrow distance",
       with([](Settings& o) { o.radius = 400; o.inlierDistance = 0.05; })},
      {"one particle, one iteration", with([](Settings& o) { o.particles = 1; o.iterations = 1; })},
      {"no iterations", with([](Settings& o) { o.iterations = 0; })},
      {"a small budget", with([](Settings& o) { o.particles = 7; o.iterations = 13; })},
      {"restarts", with([](Settings& o) { o.restarts = 3; })},
  };
  for (const auto& c : cases) {
    const SearchResult r = findBestCross(s.points, 3, c.options);
    EXPECT_GE(r.x, c.options.box.xMin) << c.what;
    EXPECT_LE(r.x, c.options.box.xMax) << c.what;
    EXPECT_GE(r.y, c.options.box.yMin) << c.what;
    EXPECT_LE(r.y, c.options.box.yMax) << c.what;
    EXPECT_TRUE(sameBits(r.fitness, crossFitness(s.points, ParamVector{r.x, r.y, r.angle},
                                                 tunablesOf(c.options))))
        << c.what;
    // The slides along the lines come on top of the planned shares: 4 directions of 20 steps for
    // up to 4 basins, 320 candidates a search however small the budget. The fixed 400 leaves room
    // for them: 7 particles by 13 iterations allow 91 * 6 / 5 + 400 = 509.
    const long long budget = static_cast<long long>(c.options.particles) *
                             c.options.iterations * c.options.restarts;
    EXPECT_GT(r.evaluations, 0u) << c.what;
    EXPECT_LE(static_cast<long long>(r.evaluations), budget * 6 / 5 + 400) << c.what;
  }
  // The box's best: the weaker cross, which lies in it.
  const SearchResult inBox = findBestCross(s.points, 3, cases[0].options);
  EXPECT_TRUE(finds(inBox, {215, 90, 1.1})) << inBox.x << " " << inBox.y;
}

TEST(RobustSearch, FindsSeveralCrossesOneAfterAnother) {
  const Scene s = hardScenes()[0];
  const std::vector<SearchResult> found = findSeveralCrosses(s.points, 2, 5, robust());
  // Ends the test on a wrong count, before the elements are read. The order is checked too: the
  // cross of 700 points comes before that of 520.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(finds(found[0], s.truth));
  EXPECT_TRUE(finds(found[1], {215, 90, 1.1}));
}

// Without points there are no proposals, so the plan's minimum of one swarm is what supplies a
// cross to polish and return.
TEST(RobustSearch, NoPointsGiveACrossInTheBox) {
  const SearchResult r = findBestCross(PointSet{}, 1, robust());
  // Compared by bits, as == would also accept 0.0.
  EXPECT_TRUE(sameBits(r.fitness, -0.0));
  EXPECT_GE(r.angle, -0.2);
  EXPECT_LE(r.angle, 1.6);
}

TEST(RobustPlan, SpendsTheBudgetOnProposalsSwarmsAndPolish) {
  // For 45 by 33 the budget is 1485: 4/20 gives 297 proposals and 3/20 gives 222 for the polish,
  // rounded down. Half of 33 iterations is 16, too few for a swarm of 25, so one swarm takes them
  // all. For 1000 iterations, 500 / 25 = 20 swarms are capped at 8, of 62 iterations each, and the
  // 4 left over go to the first four.
  const struct {
    int particles, iterations;
    int proposals, swarms, iterationsEach, longer;
    long long polish;
  } cases[] = {
      {30, 200, 1200, 4, 25, 0, 900},
      {30, 0, 0, 1, 0, 0, 0},
      {1, 1, 0, 1, 0, 0, 0},
      {45, 33, 297, 1, 16, 0, 222},
      {30, 1000, 6000, 8, 62, 4, 4500},
  };
  for (const auto& c : cases) {
    const RobustPlan p = robustPlan(c.particles, c.iterations);
    const std::string what = std::to_string(c.particles) + " x " + std::to_string(c.iterations);
    EXPECT_EQ(p.proposals, c.proposals) << what;
    EXPECT_EQ(p.swarms, c.swarms) << what;
    EXPECT_EQ(p.iterations, c.iterationsEach) << what;
    EXPECT_EQ(p.longer, c.longer) << what;
    EXPECT_EQ(p.polishBudget, c.polish) << what;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
