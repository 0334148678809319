#include "score/chunk_join.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/ordered_sum.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// Which legs a lane's block ran which chains over: the long ones over legs
// [0, lowerEnd), the upper ones over [upperFrom, legs). The default runs
// all four everywhere.
struct Ran {
  std::size_t upperFrom = 0;
  std::size_t lowerEnd = static_cast<std::size_t>(-1);
};

// The chunk a pass would score from these terms, for one lane: its chains
// from `low` and from the upper binades, leg by leg, as scoreChunk
// keeps them, the upper ones starting where `guess` puts the sum at the
// least, where there is one; a chain not run is a NaN.
ScoredChunk chunkOfTerms(const std::vector<double>& terms, std::size_t legTerms, double low,
                         const double* guess, Ran ran = {}) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ScoredChunk chunk;
  chunk.chunk = 1;
  chunk.legs = (terms.size() + legTerms - 1) / legTerms;
  chunk.low[0] = low;
  chunk.at.assign(chunk.legs * 5 * batchWidth, 0.0);
  double even = low, odd = low != 0.0 ? afterPowerOfTwo(low) : 0.0;
  double added = 0.0;
  for (std::size_t k = 0; k < chunk.legs; ++k) {
    const bool lower = k < ran.lowerEnd;
    const bool upperToo = k >= ran.upperFrom || !lower;
    double upper = 2 * low;
    if (guess != nullptr && low != 0.0) {
      upper = upperStart(low, *guess * (1 - 1.0 / (1 << 20)) + added);
    }
    double nextEven = upper, nextOdd = low != 0.0 ? afterPowerOfTwo(upper) : 0.0;
    for (std::size_t i = k * legTerms; i < std::min(terms.size(), (k + 1) * legTerms); ++i) {
      even += terms[i];
      odd += terms[i];
      nextEven += terms[i];
      nextOdd += terms[i];
    }
    added = lower ? even - low : added + (nextEven - upper);
    const double values[5] = {lower ? even : nan, lower ? odd : nan, upperToo ? nextEven : nan,
                              upperToo ? nextOdd : nan, upper};
    for (int which = 0; which < 5; ++which) chunk.at[(k * 5 + which) * batchWidth] = values[which];
  }
  chunk.added[0] = added;
  return chunk;
}

struct Joined {
  double sum;
  std::size_t added;  // legs added one by one
};

Joined join(const std::vector<double>& terms, std::size_t legTerms, double before,
            double low, const double* estimate, Ran ran = {}) {
  const ScoredChunk chunk = chunkOfTerms(terms, legTerms, low, estimate, ran);
  Joined joined{before, 0};
  joinChunk(chunk, 0, joined.sum, [&](std::size_t k, double& sum) {
    ++joined.added;
    for (std::size_t i = k * legTerms; i < std::min(terms.size(), (k + 1) * legTerms); ++i) {
      sum += terms[i];
    }
  });
  return joined;
}

double loop(const std::vector<double>& terms, double before) {
  for (double t : terms) before += t;
  return before;
}

std::vector<double> repeated(std::size_t n, double t) { return std::vector<double>(n, t); }

// Terms that tie with the sum's unit at every step, for a sum near `at`.
std::vector<double> ties(double at, std::size_t n) {
  const double u = at * 0x1p-52;
  std::vector<double> terms;
  for (std::size_t i = 0; i < n; ++i) terms.push_back(i % 3 == 0 ? 1.5 * u : 0.5 * u);
  return terms;
}

std::vector<double> randomTerms(std::size_t n, double scale, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> terms;
  for (std::size_t i = 0; i < n; ++i) terms.push_back(unit(rng) < 0.3 ? 0.0 : scale * unit(rng));
  return terms;
}

// A sum before the chunk and the chunk's terms, each joined from guesses
// right and wrong, with and without estimates, in legs of a few sizes:
// every join has the loop's bits.
TEST(ChunkJoin, EqualsTheLoopFromAnyGuess) {
  const double unit1 = 0x1p-52;
  const struct {
    const char* name;
    double before;
    std::vector<double> terms;
  } cases[] = {
      {"ties in one binade", 1.0 + 8 * unit1, ties(1.0, 300)},
      {"ties across 2", 2.0 - 40 * unit1, ties(2.0, 300)},
      {"a sum just below a binade", std::nextafter(4.0, 0.0), randomTerms(200, 0.01, 1)},
      {"a sum at a binade's bottom", 4.0, randomTerms(200, 0.01, 2)},
      {"crossing at a checkpoint", 1.75, repeated(64, 1.0 / 128)},
      {"crossing two binades", 1.5, randomTerms(400, 0.05, 3)},
      {"from +0.0", 0.0, randomTerms(100, 1.0, 4)},
      {"subnormal terms", 0.0, repeated(50, 4.9e-324)},
      {"subnormal sum, normal terms", 1e-310, randomTerms(60, 1e-308, 5)},
      {"huge terms", 1e307, repeated(40, 1e307)},
      {"past the largest double", DBL_MAX / 2, repeated(10, DBL_MAX / 4)},
      {"no inliers", 3.0, repeated(40, 0.0)},
      {"terms larger than the sum", 1.0, randomTerms(50, 10.0, 6)},
  };
  for (const auto& c : cases) {
    const double expected = loop(c.terms, c.before);
    for (double skew : {1.0, 0.5, 0.93, 1.3, 2.0, 0.0}) {
      for (std::size_t legTerms : {1, 7, 16, 1000}) {
        for (const bool estimated : {false, true}) {
          // Blocks that ran every chain, the long ones alone, the upper
          // ones alone, and the long ones giving way to the upper ones at
          // a few legs, directly or over legs of both.
          const Ran patterns[] = {{}, {std::size_t(-1), std::size_t(-1)}, {0, 0},
                                  {1, 3},            {2, 2},                     {3, 4}};
          for (const Ran& ran : patterns) {
            const double guess = c.before * skew;
            const double low = chunkBinade(guess, estimated ? 1.0 / (1 << 20) : 0.1);
            const Joined got =
                join(c.terms, legTerms, c.before, low, estimated ? &guess : nullptr, ran);
            EXPECT_TRUE(sameBits(got.sum, expected))
                << c.name << " skew " << skew << " legs of " << legTerms
                << (estimated ? " estimated" : "") << " upper from " << ran.upperFrom
                << " long to " << ran.lowerEnd << ": " << std::hexfloat << got.sum << " vs "
                << expected;
          }
        }
      }
    }
  }
}

// Where the guess is right, the chains carry the sum: a leg is added one
// by one only where the sum crosses into a binade no chain started in. A
// guess a tenth off still has two binades to reach eight tenths beyond the
// sum before the chunk; an estimate has the upper chains follow the sum.
TEST(ChunkJoin, ARightGuessAddsOnlyTheLegsWhereTheSumCrosses) {
  const std::size_t legTerms = 100;
  for (double before : {3.0, 4.1, 5.0, 7.9, 12.0}) {
    // About 0.35 a term of 0.01 before on average: the chunk adds 0.7 before.
    const std::vector<double> near = randomTerms(20000, before * 0.0001, 7);
    for (double skew : {1.0, 0.95, 1.05}) {
      const Joined guessed = join(near, legTerms, before, chunkBinade(before * skew), nullptr);
      EXPECT_TRUE(sameBits(guessed.sum, loop(near, before))) << before;
      EXPECT_LE(guessed.added, 1u) << before << " skew " << skew;
    }
    // The chunk adds twenty times the sum before it.
    const std::vector<double> far = randomTerms(20000, before * 0.003, 8);
    const int crossed = std::ilogb(loop(far, before)) - std::ilogb(before);
    const Joined estimated =
        join(far, legTerms, before, chunkBinade(before, 1.0 / (1 << 20)), &before);
    EXPECT_TRUE(sameBits(estimated.sum, loop(far, before))) << before;
    EXPECT_LE(estimated.added, static_cast<std::size_t>(crossed)) << before;
  }
}

// A block runs the long chains while any lane's sum may still be below 2
// low, and never again once it stopped; the upper ones where any may be at
// 2 low or above; and both without a guess.
TEST(ChunkJoin, ABlockRunsTheChainsItsLanesMayNeed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    LegReach reach[2];
    double low[2];
    bool lowerAlive;
    bool lower, upper;
  } cases[] = {
      {"both below", {{1.1, 1.3}, {1.5, 1.9}}, {1, 1}, true, true, false},
      {"one may cross", {{1.1, 1.3}, {1.9, 2.1}}, {1, 1}, true, true, true},
      {"both past", {{2.1, 2.3}, {2.5, 3.0}}, {1, 1}, true, false, true},
      {"past, the other below", {{2.1, 2.3}, {1.5, 1.9}}, {1, 1}, true, true, true},
      {"long ones stopped", {{1.1, 1.3}, {2.5, 3.0}}, {1, 1}, false, false, true},
      {"from +0.0", {{0.0, 0.0}, {0.0, 5.0}}, {0, 0}, true, true, false},
      {"no guess", {{nan, nan}, {nan, nan}}, {1, 1}, true, true, true},
  };
  for (const auto& c : cases) {
    const LegChains chains = chainsForLeg(c.reach, c.low, 2, c.lowerAlive);
    EXPECT_EQ(chains.lower, c.lower) << c.name;
    EXPECT_EQ(chains.upper, c.upper) << c.name;
  }
}

// The shift itself: one binade and one last bit, or the chain's own start.
TEST(ChunkJoin, AShiftHoldsOnlyInOneBinadeWithOneLastBit) {
  const double u = 0x1p-52;
  const struct {
    double from, to, sum;
    bool holds;
    double after;
  } cases[] = {
      {1.0, 1.5, 1.0 + 2 * u, true, 1.5 + 2 * u},
      {1.0, 1.5, 1.0 + u, false, 1.0 + u},         // the other last bit
      {1.0, 1.5, 2.0, false, 2.0},                 // another binade
      {1.0, 1.75, 1.5, false, 1.5},                // the sum would leave the binade
      {1.0, 2.0, 1.0, true, 2.0},                  // the chain is the sum's own loop
      {1.0, 2.5, 1.0 + 2 * u, false, 1.0 + 2 * u}, // the chain left the binade
      {0.0, 3.0, 0.0, true, 3.0},
      {0.0, 3.0, 4.9e-324, false, 4.9e-324},
  };
  for (const auto& c : cases) {
    double sum = c.sum;
    EXPECT_EQ(chainShiftHolds(c.from, c.to, sum), c.holds) << c.from << " " << c.to << " " << c.sum;
    EXPECT_TRUE(sameBits(sum, c.after)) << std::hexfloat << sum;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
