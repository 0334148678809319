// Every search method through the library: how it says it ended, and the
// progress it gives the caller.
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library_files.h"
#include "morvanta_pso/morvanta_pso.h"

namespace {

namespace mp = morvanta_pso;

const std::string dataDir = MORVANTA_TEST_DATA;

mp::SearchOptions methodOptions(mp::SearchMethod method) {
  mp::SearchOptions o;
  o.method = method;
  o.threads = 2;
  return o;
}

TEST(LibraryMethods, EveryResultSaysHowItEnded) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  struct Case {
    const char* what;
    mp::SearchMethod method;
    double gap;
    double timeLimit;
    mp::SearchStatus status;
  };
  const Case cases[] = {
      {"swarm", mp::SearchMethod::swarm, 1e-6, 0, mp::SearchStatus::finished},
      {"robust", mp::SearchMethod::robust, 1e-6, 0, mp::SearchStatus::finished},
      {"certified", mp::SearchMethod::certified, 1e-3, 0, mp::SearchStatus::proven},
      // A time limit far below what the proof takes: the rounds under way
      // are finished, and the search stops.
      {"certified, out of time", mp::SearchMethod::certified, 0, 1e-9, mp::SearchStatus::timeLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mp::SearchOptions o = methodOptions(c.method);
    o.gap = c.gap;
    o.timeLimit = c.timeLimit;
    const mp::SearchResult r = mp::findCross(file.points, 5, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.timedOut, c.status == mp::SearchStatus::timeLimit);
    const bool unproven = c.status == mp::SearchStatus::timeLimit;
    EXPECT_EQ((r.warnings & mp::notProven) != 0, unproven);
    const std::string text = mp::warningsText(r, o.minInlierShare);
    EXPECT_EQ(text.find("not proven: stopped at its time limit with fitness ") != std::string::npos,
              unproven)
        << text;
    if (c.method == mp::SearchMethod::certified) {
      EXPECT_GE(r.upperBound, r.fitness);
    }
  }
}

TEST(LibraryMethods, AResultIsScoredWithTheSettingsItWasFoundWith) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  for (const std::string& name : mp::methodNames()) {
    SCOPED_TRACE(name);
    mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
    ASSERT_TRUE(mp::methodNamed(name, &o.method));
    o.radius = 31;
    o.inlierDistance = 1.25;
    o.boxFromPoints = true;
    o.gap = 1e-3;
    const mp::SearchResult r = mp::findCross(file.points, 3, o);
    EXPECT_EQ(r.method, o.method);
    EXPECT_EQ(r.radius, 31);
    EXPECT_EQ(r.inlierDistance, 1.25);
    EXPECT_LE(r.box.xMin, r.x);
    EXPECT_GE(r.box.xMax, r.x);
    EXPECT_EQ(mp::crossFitness(file.points, r), r.fitness);
    EXPECT_EQ(mp::classify(file.points, r).inliers, r.inliers);
    // Told otherwise, the options given hold.
    EXPECT_NE(mp::crossFitness(file.points, r, mp::SearchOptions()), r.fitness);
    const std::array<mp::Point, 5> arm = mp::armPoints(r);
    EXPECT_NEAR(std::hypot(arm[0].x - r.x, arm[0].y - r.y), 31, 1e-9);
  }
}

TEST(LibraryMethods, ARefinedCrossKeepsTheSearchedOneAndSaysItsUncertainty) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  for (const std::string& name : mp::methodNames()) {
    SCOPED_TRACE(name);
    mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
    ASSERT_TRUE(mp::methodNamed(name, &o.method));
    o.gap = 1e-3;
    const mp::SearchResult plain = mp::findCross(file.points, 4, o);
    o.refine = true;
    const mp::SearchResult r = mp::findCross(file.points, 4, o);
    ASSERT_TRUE(r.refined);
    EXPECT_FALSE(plain.refined);
    // The search is the same one; the refinement moves the cross a little.
    EXPECT_EQ(r.searched.x, plain.x);
    EXPECT_EQ(r.searched.fitness, plain.fitness);
    EXPECT_NEAR(r.x, plain.x, 0.5);
    EXPECT_NEAR(r.y, plain.y, 0.5);
    EXPECT_EQ(mp::crossFitness(file.points, r), r.fitness);
    // The generator's noise is 0.5 across the lines.
    EXPECT_GT(r.sigma, 0.3);
    EXPECT_LT(r.sigma, 0.7);
    for (const double e : {r.xError, r.yError, r.angleError}) {
      EXPECT_GT(e, 0);
      EXPECT_LT(e, 0.2);
    }
    EXPECT_EQ(r.xError, std::sqrt(r.covariance[0][0]));
    EXPECT_EQ(r.covariance[0][1], r.covariance[1][0]);
  }
}

TEST(LibraryMethods, SettingsFromTheDataFindTheCrossAtAnyScale) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  const mp::Cross truth{140, 95, 0.5, 0};  // as examples/README.md made it
  struct Case {
    double scale, dx, dy;
  };
  for (const Case& c : {Case{1, 0, 0}, Case{1e-3, 1520, -340}, Case{1000, 5e6, 4e6}, Case{7, -3e3, 0}}) {
    SCOPED_TRACE(c.scale);
    std::vector<mp::Point> moved;
    for (const mp::Point& p : file.points) moved.push_back({p.x * c.scale + c.dx, p.y * c.scale + c.dy});
    mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
    o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
    const mp::SearchResult r = mp::findCross(moved, 8, o);
    EXPECT_NEAR(r.x, truth.x * c.scale + c.dx, 0.5 * c.scale);
    EXPECT_NEAR(r.y, truth.y * c.scale + c.dy, 0.5 * c.scale);
    EXPECT_NEAR(mp::canonicalAngle(r.angle), truth.angle, 0.05);
    // The arms are 20 long and the noise 0.5 across them, at scale 1.
    EXPECT_GT(r.radius, 15 * c.scale);
    EXPECT_LT(r.radius, 80 * c.scale);
    EXPECT_GT(r.inlierDistance, 0.5 * c.scale);
    EXPECT_LT(r.inlierDistance, 5 * c.scale);
    EXPECT_EQ(r.warnings, 0u) << mp::warningsText(r, 0.1);
    // The same bits on another thread count.
    o.threads = 1;
    const mp::SearchResult one = mp::findCross(moved, 8, o);
    EXPECT_EQ(one.x, r.x);
    EXPECT_EQ(one.radius, r.radius);
  }
  // Its outliers fill the box: a first radius of half the diagonal alone
  // settles on a band as wide as the box on some seeds.
  for (std::int64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
    o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
    const mp::SearchResult r = mp::findCross(file.points, seed, o);
    EXPECT_NEAR(r.x, truth.x, 0.5);
    EXPECT_NEAR(r.y, truth.y, 0.5);
    EXPECT_LT(r.radius, 40.0);
  }
}

// SplitMix64 and Box-Muller, written out so that a seed gives the same
// points with every standard library.
struct SceneRandom {
  std::uint64_t state;
  double uniform() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }
  double normal() {
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
};

struct SceneOfACross {
  std::vector<mp::Point> points;
  mp::Cross truth;
};

// n points on each arm of a cross at a centre and angle from the seed,
// `across(random)` from its line and uniform along it over +-arm.
template <typename Across>
SceneOfACross crossScene(SceneRandom& random, int n, double arm, Across across) {
  SceneOfACross c;
  c.truth = {40.0 + 100.0 * random.uniform(), 40.0 + 100.0 * random.uniform(),
             1.5707963267948966 * random.uniform(), 0};
  const double dx[2] = {std::cos(c.truth.angle), -std::sin(c.truth.angle)};
  const double dy[2] = {std::sin(c.truth.angle), std::cos(c.truth.angle)};
  for (int i = 0; i < 2 * n; ++i) {
    const int line = i % 2;
    const double along = arm * (2.0 * random.uniform() - 1.0);
    const double off = across(random);
    c.points.push_back({c.truth.x + along * dx[line] - off * dy[line],
                        c.truth.y + along * dy[line] + off * dx[line]});
  }
  return c;
}

// With nothing in the box but the cross, few points or many, little noise
// or much: every setting from the data finds it, and the radius is the
// arms' (about 1.05 times their length for points spread evenly along
// them), not a speck at the centre nor a piece of the arms.
TEST(LibraryMethods, SettingsFromTheDataFindACleanCross) {
  const double arm = 15.0;
  const struct {
    int n;
    double sigma;
  } rows[] = {{25, 0.5}, {100, 0.3}, {400, 0.1}, {1600, 0.7}};
  for (const auto& row : rows) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(row.n) + " an arm, sigma " + std::to_string(row.sigma) +
                   ", seed " + std::to_string(seed));
      SceneRandom random{seed * 1000 + static_cast<std::uint64_t>(row.n)};
      const SceneOfACross c =
          crossScene(random, row.n, arm, [&](SceneRandom& r) { return row.sigma * r.normal(); });
      mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
      o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
      const mp::SearchResult r = mp::findCross(c.points, static_cast<std::int64_t>(seed), o);
      EXPECT_NEAR(r.x, c.truth.x, 1.0);
      EXPECT_NEAR(r.y, c.truth.y, 1.0);
      const double off = std::remainder(r.angle - c.truth.angle, 1.5707963267948966);
      EXPECT_LT(std::fabs(off), 0.087);  // 5 degrees
      EXPECT_GT(r.radius, 0.9 * arm);
      EXPECT_LT(r.radius, 1.3 * arm);
    }
  }
}

// A cross drawn with strokes 14 wide and 80 long, ink filling them
// evenly, among outliers over a box of 300: the band takes in the whole
// stroke, across and along, so the cross is on the strokes' middle with
// their length for its radius, not a narrower band inside the ink that is
// as dense.
TEST(LibraryMethods, SettingsFromTheDataTakeInAThickStroke) {
  const double width = 14.0, arm = 40.0;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    SceneRandom random{seed};
    SceneOfACross c = crossScene(random, 700, arm, [&](SceneRandom& r) {
      return width * (r.uniform() - 0.5);
    });
    for (int i = 0; i < 600; ++i) c.points.push_back({300.0 * random.uniform(), 300.0 * random.uniform()});
    mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
    o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
    const mp::SearchResult r = mp::findCross(c.points, static_cast<std::int64_t>(seed), o);
    EXPECT_NEAR(r.x, c.truth.x, 1.0);
    EXPECT_NEAR(r.y, c.truth.y, 1.0);
    EXPECT_GT(r.radius, 0.9 * arm);
    EXPECT_LT(r.radius, 1.3 * arm);
    EXPECT_GT(r.inlierDistance, 0.5 * width);
  }
}

// Two crosses in a box of outliers, the first with `stronger` times the
// second's points an arm: arms 20 long, points evenly along them with a
// spread of 0.5 across, the outliers on a Halton sequence.
std::vector<mp::Point> twoCrosses(double stronger) {
  std::vector<mp::Point> points;
  auto cross = [&](double x, double y, double angle, int perArm) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 2 * perArm; ++i) {
      const double along = 20.0 * ((i % perArm + 0.5) / perArm * 2.0 - 1.0);
      const double across = 0.5 * std::sin(2.7 * i);
      if (i < perArm) {
        points.push_back({x + along * c - across * s, y + along * s + across * c});
      } else {
        points.push_back({x - along * s - across * c, y + along * c - across * s});
      }
    }
  };
  cross(90, 110, 0.3, static_cast<int>(200 * stronger));
  cross(150, 70, 1.1, 200);
  auto halton = [](int i, int base) {
    double f = 1, r = 0;
    for (; i > 0; i /= base) r += (f /= base) * (i % base);
    return r;
  };
  for (int i = 1; i <= 600; ++i) points.push_back({200 * halton(i, 2), 200 * halton(i, 3)});
  return points;
}

TEST(LibraryMethods, SettingsFromTheDataKeepTheBestCrossTheirSearchesFound) {
  // A swarm too small to tell the crosses apart every time.
  const std::vector<mp::Point> points = twoCrosses(1.2);
  mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
  o.particles = 10;
  o.iterations = 40;
  o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
  int better = 0;
  for (std::int64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const mp::SearchResult r = mp::findCross(points, seed, o);
    // The search at the settings found, alone, is one of the crosses tried.
    mp::SearchOptions at = o;
    at.radiusFromPoints = at.inlierDistanceFromPoints = false;
    at.radius = r.radius;
    at.inlierDistance = r.inlierDistance;
    const mp::SearchResult alone = mp::findCross(points, seed, at);
    EXPECT_GE(r.fitness, alone.fitness);
    better += r.fitness > alone.fitness;
    EXPECT_NEAR(r.x, 90, 1.0);
    EXPECT_NEAR(r.y, 110, 1.0);
  }
  EXPECT_GT(better, 0);
}

TEST(LibraryMethods, EverySetGetsItsOutcomeFailuresAmongThem) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  const std::vector<mp::Point> bad = {{1, 2}, {std::nan(""), 0}};
  const std::vector<mp::SeededPoints> sets = {{file.points.data(), file.points.size(), 1},
                                              {bad.data(), bad.size(), 2},
                                              {file.points.data(), 100, 3},
                                              {bad.data(), bad.size(), 4}};
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    mp::SearchOptions o;
    o.threads = threads;
    std::vector<int> heard(sets.size(), 0);
    const std::vector<mp::SetOutcome> outcomes = mp::findCrossOutcomes(
        sets.data(), sets.size(), o,
        [](void* c, std::size_t i, const mp::SearchResult&) { ++(*static_cast<std::vector<int>*>(c))[i]; },
        &heard);
    ASSERT_EQ(outcomes.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      SCOPED_TRACE(i);
      const bool good = i % 2 == 0;
      EXPECT_EQ(outcomes[i].found, good);
      EXPECT_EQ(heard[i], good ? 1 : 0);
      if (good) {
        const mp::SearchResult alone = mp::findCross(sets[i].points, sets[i].count, sets[i].seed);
        EXPECT_EQ(outcomes[i].result.x, alone.x);
        EXPECT_EQ(outcomes[i].result.fitness, alone.fitness);
      } else {
        try {
          std::rethrow_exception(outcomes[i].error);
        } catch (const std::invalid_argument& e) {
          EXPECT_EQ(std::string(e.what()), "point 1 is not finite: (nan, 0)");
        }
      }
    }
  }
  mp::SearchOptions wrong;
  wrong.particles = 0;
  EXPECT_THROW(mp::findCrossOutcomes(sets.data(), sets.size(), wrong), std::invalid_argument);
}

TEST(LibraryMethods, SeveralCrossesTakeOutTheInliersOfTheSettingsFoundForEach) {
  // Three times the example's scale: the settings found are far from the
  // defaults the options hold.
  std::vector<mp::Point> points;
  for (const mp::Point& p : mp::readPoints(dataDir + "/cross.dat").points) {
    points.push_back({p.x * 3, p.y * 3});
  }
  mp::SearchOptions o = methodOptions(mp::SearchMethod::swarm);
  o.boxFromPoints = o.radiusFromPoints = o.inlierDistanceFromPoints = true;
  const std::vector<mp::SearchResult> found = mp::findCrosses(points.data(), points.size(), 2, 3, o);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_GT(found[0].radius, 40.0);
  // The second search sees the points the first cross's own settings leave.
  EXPECT_EQ(found[1].points, points.size() - found[0].inliers);
}

struct Heard {
  std::vector<int> iterations;
  std::vector<double> best;
  int throwAt = 0;
};

void hear(void* c, int iteration, double best) {
  Heard& h = *static_cast<Heard*>(c);
  h.iterations.push_back(iteration);
  h.best.push_back(best);
  if (iteration == h.throwAt) throw std::runtime_error("enough");
}

TEST(LibraryMethods, EveryMethodTellsTheCallerOfItsProgress) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  for (const std::string& name : mp::methodNames()) {
    SCOPED_TRACE(name);
    mp::SearchMethod method;
    ASSERT_TRUE(mp::methodNamed(name, &method));
    mp::SearchOptions o = methodOptions(method);
    o.gap = 1e-3;
    Heard heard;
    o.iterationDone = hear;
    o.iterationContext = &heard;
    const mp::SearchResult r = mp::findCross(file.points, 7, o);
    ASSERT_FALSE(heard.iterations.empty());
    for (std::size_t k = 0; k < heard.iterations.size(); ++k) {
      EXPECT_EQ(heard.iterations[k], static_cast<int>(k) + 1);
      if (k > 0) {
        EXPECT_GE(heard.best[k], heard.best[k - 1]) << k;
      }
    }
    EXPECT_LE(heard.best.back(), r.fitness);
    // Hearing changes nothing found.
    mp::SearchOptions quiet = methodOptions(method);
    quiet.gap = 1e-3;
    const mp::SearchResult again = mp::findCross(file.points, 7, quiet);
    EXPECT_EQ(again.x, r.x);
    EXPECT_EQ(again.y, r.y);
    EXPECT_EQ(again.angle, r.angle);
    EXPECT_EQ(again.fitness, r.fitness);
    // What the callback throws ends the search, early.
    Heard stopping;
    stopping.throwAt = 2;
    o.iterationContext = &stopping;
    EXPECT_THROW(mp::findCross(file.points, 7, o), std::runtime_error);
    EXPECT_EQ(stopping.iterations.size(), 2u);
  }
}

}  // namespace
