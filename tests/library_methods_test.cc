// Every search method through the library: how it says it ended, and the
// progress it gives the caller.
#include <array>
#include <cmath>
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
