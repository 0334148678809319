/*
 * Tests the random source against draws worked out apart from it, then the swarm search one step
 * at a time, over whole runs, and in its batched form against the plain one. Most runs pass a
 * lambda as the score, and several record each position asked for or check it on the spot, so the
 * order of scoring shows: first the starts in particle order, then the moves. The one-at-a-time
 * tests share one generator state, which they seed or set before drawing, while batched runs carry
 * their own. The last two tests run both searches from the same seed and demand equal results,
 * progress and generator state.
 */
#include "search/swarm.h"

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// The tests of the one-at-a-time search draw from one state of their own.
std::uint64_t randomState = 0;
using internal::seedRandom;
using internal::nextUniform;
using internal::swarmSearchWith;
// These shorter overloads sit beside the names brought in above. Without those using-declarations
// they would hide the two-argument functions they forward to.
void seedRandom(std::uint64_t seed) { seedRandom(randomState, seed); }
double nextUniform() { return nextUniform(randomState); }
double swarmSearchWith(const ParamVector& lower, const ParamVector& upper, ParamVector& best,
                       const Fitness& fitness, std::ostream& progress) {
  // No size is given, so runs through this overload have the default 30 particles and 200
  // iterations.
  return swarmSearchWith({lower, upper}, best, fitness, progress, randomState);
}

// Must equal the constants in swarm.cc, which are private to that file. stateBefore inverts the
// generator's step with them.
constexpr std::uint64_t multiplier = 6364136223846793005ULL;
constexpr std::uint64_t increment = 1442695040888963407ULL;

// The state that the next draw advances to `target`.
std::uint64_t stateBefore(std::uint64_t target) {
  // Newton's iteration for the inverse of an odd number modulo 2^64.
  std::uint64_t inverse = multiplier;
  // An odd number is its own inverse modulo 8, so the start has 3 correct low bits and each round
  // doubles them: 6, 12, 24, 48, then past 64. Five rounds are enough and a sixth changes nothing.
  for (int i = 0; i < 6; ++i) inverse *= 2 - multiplier * inverse;
  // Undoes state * multiplier + increment. The subtraction may wrap, which is right modulo 2^64.
  return (target - increment) * inverse;
}

// The first draws after seeding with 0, worked out apart from the program
// with exact integers: state = (state * 6364136223846793005 +
// 1442695040888963407) mod 2^64, draw = state / 2^64 rounded to nearest.
TEST(Random, SeedZeroGivesTheKnownStatesAndDraws) {
  const struct {
    std::uint64_t state;
    // A double keeps 53 significant bits, so the low bits of a state are rounded away. The fifth
    // state, doubled, ends in a1a1ec0c, and its draw rounds up to end in a1a1f.
    double draw;
  } draws[] = {
      {0x1a08ee1184ba6d32ULL, 0x1.a08ee1184ba6dp-4},
      {0x9af678222e728119ULL, 0x1.35ecf0445ce50p-1},
      {0x66b61ae97f2099b4ULL, 0x1.9ad86ba5fc826p-2},
      {0x62354cda6226d1f3ULL, 0x1.88d53369889b4p-2},
      {0x8f947f36d0d0f606ULL, 0x1.1f28fe6da1a1fp-1},
      {0x144093704fadba5dULL, 0x1.44093704fadbap-4},
      {0x5b21778e3c8666a8ULL, 0x1.6c85de38f219ap-2},
      {0x7b985bc1e7bce4d7ULL, 0x1.ee616f079ef39p-2},
  };
  seedRandom(0);
  EXPECT_EQ(randomState, 0x14057b7ef767814fULL) << "seeding makes one draw, from 0 to the increment";
  for (const auto& d : draws) {
    const double u = nextUniform();
    EXPECT_EQ(randomState, d.state);
    EXPECT_EQ(u, d.draw) << std::hexfloat << u << " for state " << std::hex << d.state;
  }
}

TEST(Random, DrawsStayInTheUnitInterval) {
  seedRandom(1767225600);
  for (int i = 0; i < 1000; ++i) {
    const double u = nextUniform();
    ASSERT_GE(u, 0.0) << "draw " << i;
    // The upper end is included, because the largest states round to exactly 1 when converted to
    // double.
    ASSERT_LE(u, 1.0) << "draw " << i;
  }
}

TEST(Random, BothEndsOfTheUnitIntervalAreReachable) {
  randomState = stateBefore(0);
  EXPECT_EQ(nextUniform(), 0.0);
  // Doubles just below 2^64 lie 2048 apart. The second target, 2^64 - 1024, is halfway between two
  // of them and the tie goes to the even one, 2^64, so the draw is 1. The third is 2^64 - 512,
  // inside that range.
  for (std::uint64_t target : {~0ULL, ~0ULL - 1023, ~0ULL - 1023 + 512}) {
    randomState = stateBefore(target);
    EXPECT_EQ(nextUniform(), 1.0) << target;
  }
  // Just below the rounding boundary the draw stays under 1.
  randomState = stateBefore(~0ULL - 1024);
  // The target 2^64 - 1025 rounds down to 2^64 - 2048, which gives 1 - 2^-53.
  EXPECT_LT(nextUniform(), 1.0);
}

const ParamVector boxLower{0.0, 0.0, -0.2};
const ParamVector boxUpper{300.0, 300.0, 1.6};

TEST(Swarm, SeedZeroPlacesParticleZeroAtTheKnownStart) {
  seedRandom(0);
  std::vector<ParamVector> seen;
  ParamVector best;
  std::ostringstream progress;
  swarmSearchWith(boxLower, boxUpper, best,
                  [&](const ParamVector& x) { seen.push_back(x); return 0.0; }, progress);
  // One score per start, then one per particle in each iteration.
  ASSERT_EQ(seen.size(), 30u + 30u * 200u);
  // A start is lower * r + upper * (1 - r), so a small draw lands near the upper wall: the first
  // draw is about 0.1017, and 300 * 0.8983 is about 269.5.
  EXPECT_NEAR(seen[0][0], 269.5, 0.1);
  EXPECT_NEAR(seen[0][1], 118.4, 0.1);
  EXPECT_NEAR(seen[0][2], 0.878, 1e-3);
}

TEST(Swarm, EqualScoresKeepParticleZerosStart) {
  seedRandom(99);
  std::vector<ParamVector> seen;
  ParamVector best;
  std::ostringstream progress;
  const double f = swarmSearchWith(
      boxLower, boxUpper, best,
      [&](const ParamVector& x) { seen.push_back(x); return -0.0; }, progress);
  // Bests move only on a strict improvement, so a constant score leaves the first particle's start
  // in place.
  EXPECT_EQ(best, seen[0]);
  // 0.0 == -0.0, so only the sign shows that the score itself was stored, and not compared with
  // the 0.0 a new particle holds before its first score.
  EXPECT_TRUE(std::signbit(f));
}

TEST(Swarm, EarliestParticleWinsATieAtTheStart) {
  // Particles 3 and 7 share the best starting score; 3 must win.
  seedRandom(5);
  int calls = 0;
  std::vector<ParamVector> seen;
  ParamVector best;
  std::ostringstream progress;
  const double f = swarmSearchWith(
      boxLower, boxUpper, best,
      [&](const ParamVector& x) {
        seen.push_back(x);
        // The starts are scored first and in particle order, so calls 3 and 7 are the starts of
        // particles 3 and 7. Later calls score -5 and cannot displace them.
        const int i = calls++;
        if (i == 3 || i == 7) return -1.0;
        return -5.0;
      },
      progress);
  EXPECT_EQ(f, -1.0);
  EXPECT_EQ(best, seen[3]);
}

struct StepCase {
  const char* name;
  double position, velocity, own, swarmBest, r1, r2;
  double newPosition, newVelocity;
};

// A step with chi = 0.5 in a box from 0 to 300: the pulls, the velocity
// carried over, and the reflection off either wall.
TEST(Swarm, StepPullsCarriesAndReflects) {
  // Where own and swarm best equal the position, both pulls vanish and only half the velocity
  // remains. In the second case the step is 0.5 * (10 * 2.8 * 0.5 - 10 * 1.3 * 0.25) = 0.5 * (14 -
  // 3.25) = 5.375.
  const StepCase cases[] = {
      {"inside", 100, 2, 100, 100, 0.3, 0.7, 101, 1},
      {"pulled both ways", 100, 0, 110, 90, 0.5, 0.25, 105.375, 5.375},
      {"beyond the upper wall", 299, 10, 299, 299, 0.9, 0.1, 300, -5},
      {"below the lower wall", 1, -10, 1, 1, 0.2, 0.8, 0, 5},
      {"exactly onto the wall is no reflection", 295, 10, 295, 295, 0.5, 0.5, 300, 5},
  };
  for (const StepCase& c : cases) {
    Particle p{{c.own}, 0.0, {c.position}, {c.velocity}};
    const double draws[2] = {c.r1, c.r2};
    ParamVector position(1), velocity(1);
    moveParticle(p, {c.swarmBest}, {{0.0}, {300.0}}, 0.5, draws, position, velocity);
    EXPECT_EQ(position[0], c.newPosition) << c.name;
    EXPECT_EQ(velocity[0], c.newVelocity) << c.name;
  }
}

TEST(Swarm, WallsHoldEveryPositionAndAreReachedExactly) {
  // Scores that pull towards the upper corner of x and the lower wall of y.
  seedRandom(2024);
  bool upperHit = false, lowerHit = false;
  ParamVector best;
  std::ostringstream progress;
  const double f = swarmSearchWith(
      boxLower, boxUpper, best,
      [&](const ParamVector& x) {
        for (std::size_t d = 0; d < 3; ++d) {
          EXPECT_GE(x[d], boxLower[d]);
          EXPECT_LE(x[d], boxUpper[d]);
        }
        // Exact equality can be asked for, as a step past a wall is set to the wall's own value.
        upperHit = upperHit || x[0] == boxUpper[0];
        lowerHit = lowerHit || x[1] == boxLower[1];
        return x[0] - x[1];
      },
      progress);
  EXPECT_TRUE(upperHit);
  EXPECT_TRUE(lowerHit);
  EXPECT_EQ(best[0], 300.0);
  EXPECT_EQ(best[1], 0.0);
  EXPECT_EQ(f, 300.0);
}

TEST(Swarm, ProgressIsElevenLinesThatNeverGetWorse) {
  seedRandom(7);
  ParamVector best;
  std::ostringstream progress;
  const PointSet points = {{100, 100}, {110, 101}, {90, 99}, {101, 120}, {99, 80}};
  swarmSearchWith(boxLower, boxUpper, best,
                  [&](const ParamVector& x) { return crossFitness(points, x); }, progress);
  std::istringstream lines(progress.str());
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // Iterations run from 0 to 199 and those divisible by 20 end a line, which makes ten lines. The
  // dots of 181 to 199 form the eleventh.
  ASSERT_EQ(all.size(), 11u);
  double previous = -1e300;
  for (int i = 0; i < 10; ++i) {
    // Iteration 0 reports after its own dot alone; each later report follows the dots of 20
    // iterations.
    const std::size_t dots = i == 0 ? 1 : 20;
    EXPECT_EQ(all[i].substr(0, dots), std::string(dots, '.'));
    const std::string rest = all[i].substr(dots);
    const std::string label = std::to_string(i * 20) + " Best global fitness: ";
    // Stops the test here on a mismatch, since std::stod below throws when it finds no number.
    ASSERT_EQ(rest.substr(0, label.size()), label);
    const double value = std::stod(rest.substr(label.size()));
    EXPECT_GE(value, previous);
    previous = value;
  }
  EXPECT_EQ(all[10], std::string(19, '.'));
  EXPECT_EQ(progress.str().back(), '\n');
}

TEST(Swarm, WorksForAnyNumberOfDimensions) {
  seedRandom(3);
  ParamVector best;
  std::ostringstream progress;
  // The upper bounds have one entry too many on purpose: the search takes its dimensions from the
  // lower bounds, so 99.0 is not used.
  const double f = swarmSearchWith(
      {-1.0}, {1.0, 99.0}, best, [](const ParamVector& x) { return -std::fabs(x[0] - 0.25); },
      progress);
  ASSERT_EQ(best.size(), 1u);
  EXPECT_NEAR(best[0], 0.25, 1e-6);
  EXPECT_LE(f, 0.0);
}

}  // namespace

namespace {

// What two equal searches must share. The generator state afterwards shows that both made the same
// number of draws.
struct SearchRecord {
  ParamVector best;
  double fitness;
  std::string progress;
  std::uint64_t stateAfter;
};

SearchRecord plainSearch(std::uint64_t seed, const Fitness& fitness, const SwarmSize& size = {}) {
  seedRandom(seed);
  SearchRecord r;
  std::ostringstream progress;
  r.fitness = swarmSearchWith({boxLower, boxUpper}, r.best, fitness, progress, randomState, size);
  r.progress = progress.str();
  r.stateAfter = randomState;
  return r;
}

SearchRecord batchedSearch(std::uint64_t seed, const Fitness& fitness, int width,
                           const SwarmSize& size = {}) {
  std::uint64_t state;
  seedRandom(state, seed);
  SearchRecord r;
  std::ostringstream progress;
  r.fitness = swarmSearchBatched(
      {boxLower, boxUpper}, r.best,
      [&](const ParamVector* c, int count, double* scores) {
        // Calls the same score one candidate at a time, so a difference from plainSearch can come
        // only from the search.
        for (int j = 0; j < count; ++j) scores[j] = fitness(c[j]);
      },
      width, progress, state, size);
  r.progress = progress.str();
  r.stateAfter = state;
  return r;
}

// Asking for several scores at a time changes nothing: not the draws, not
// the order in which the swarm's best moves, not a byte of progress.
TEST(SwarmBatched, EqualsTheOneAtATimeSearchForEveryWidth) {
  const PointSet points = {{100, 100}, {110, 101}, {90, 99}, {101, 120}, {99, 80},
                           {200, 50},  {205, 52},  {30, 250}, {100.5, 90}};
  const Fitness scores[] = {
      [&](const ParamVector& x) { return crossFitness(points, x); },
      // Improves often: every step towards the corner is a new best.
      [](const ParamVector& x) { return x[0] + 2 * x[1] - x[2]; },
      [](const ParamVector&) { return -0.0; },
  };
  for (std::uint64_t seed : {0ULL, 1767225600ULL, ~0ULL}) {
    for (std::size_t s = 0; s < std::size(scores); ++s) {
      const SearchRecord plain = plainSearch(seed, scores[s]);
      // Widths that divide 30 and widths that do not: with 7, a full request from step 28 takes
      // two particles of one iteration and five of the next. 64 is cut to the swarm's 30.
      for (int width : {1, 2, 3, 7, 8, 29, 30, 64}) {
        const SearchRecord batched = batchedSearch(seed, scores[s], width);
        EXPECT_EQ(batched.best, plain.best) << "seed " << seed << " score " << s << " width " << width;
        EXPECT_TRUE(sameBits(batched.fitness, plain.fitness));
        EXPECT_EQ(batched.progress, plain.progress);
        // Draws made for moves that a new best discards are kept and used again, and none are made
        // past the last step, so the states must agree.
        EXPECT_EQ(batched.stateAfter, plain.stateAfter);
      }
    }
  }
}

// Swarms of other sizes: one particle, a few for many iterations, none but
// the start. Every width gives the one-at-a-time search's bits, and the
// progress keeps its form.
TEST(SwarmBatched, EqualsTheOneAtATimeSearchForOtherSizes) {
  const PointSet points = {{100, 100}, {110, 101}, {90, 99}, {101, 120}, {99, 80}};
  const Fitness score = [&](const ParamVector& x) { return crossFitness(points, x); };
  // With one particle each step ends an iteration and any width is cut to 1. {3, 0} scores only
  // the starts, and 64 particles need several requests for their starts even at width 30.
  const SwarmSize sizes[] = {{1, 1}, {1, 45}, {7, 21}, {30, 1}, {3, 0}, {64, 3}};
  for (const SwarmSize& size : sizes) {
    const SearchRecord plain = plainSearch(11, score, size);
    // A dot per iteration, once the best scores are taken out.
    const std::string dots =
        std::regex_replace(plain.progress, std::regex("[0-9]+ Best global fitness: [^\\n]*\\n"), "");
    // The pattern takes each report's newline with it, so only the closing one is left; with no
    // iterations that is the whole text.
    EXPECT_EQ(dots, std::string(size.iterations, '.') + "\n");
    for (int width : {1, 2, 7, 16, 30}) {
      const SearchRecord batched = batchedSearch(11, score, width, size);
      const std::string what = std::to_string(size.particles) + " particles, " +
                               std::to_string(size.iterations) + " iterations, width " +
                               std::to_string(width);
      EXPECT_EQ(batched.best, plain.best) << what;
      EXPECT_TRUE(sameBits(batched.fitness, plain.fitness)) << what;
      EXPECT_EQ(batched.progress, plain.progress) << what;
      EXPECT_EQ(batched.stateAfter, plain.stateAfter) << what;
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
