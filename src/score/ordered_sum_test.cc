/*
 * Checks that a sum planned and added piece by piece has the same bits as one plain loop over the
 * terms. termCases supplies the terms, a list of cuts splits them, and sumInPieces plans each
 * piece from an estimate and applies its steps to the running sum, counting shortcuts that held or
 * were refused. The tests vary the cuts and the quality of the estimates; the last two look at a
 * single shift and at the choice of its binade directly.
 */
#include "score/ordered_sum.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

// The reference loop. Starting from a given sum lets it also carry on in the middle of the terms
// when a shortcut is refused.
double plainSum(const std::vector<double>& terms, std::size_t begin, std::size_t end,
                double sum = 0.0) {
  for (std::size_t k = begin; k < end; ++k) sum += terms[k];
  return sum;
}

// How the pieces' sums came out.
struct Outcome {
  double sum = 0.0;
  std::size_t shortcutsRefused = 0;  // runs whose terms were added again
  std::size_t shortcutTerms = 0;     // terms added by a shortcut that held
};

// Cuts `terms` at `cuts`, plans every piece from the estimate that
// `estimate(begin, trueSumBefore)` gives, and adds the plans in order.
Outcome sumInPieces(const std::vector<double>& terms, const std::vector<std::size_t>& cuts,
                    const std::function<double(std::size_t, double)>& estimate) {
  std::vector<std::size_t> edges{0};
  edges.insert(edges.end(), cuts.begin(), cuts.end());
  edges.push_back(terms.size());
  Outcome out;
  for (std::size_t p = 0; p + 1 < edges.size(); ++p) {
    const std::size_t begin = edges[p];
    const std::size_t end = edges[p + 1];
    std::vector<SumStep> steps;
    std::vector<double> kept;
    // Every piece gets fresh steps and kept terms, so the positions in them count from the piece's
    // start. The estimate function is handed the true sum so far and may return it or spoil it.
    planSteps(terms.data() + begin, end - begin, 1, estimate(begin, out.sum), steps, kept);
    std::uint32_t covered = 0;
    for (const SumStep& step : steps) {
      EXPECT_EQ(step.begin, covered) << "runs must follow each other";
      covered = step.end;
      bool refused = false;
      applyStep(step, kept, out.sum, [&](std::uint32_t b, std::uint32_t e, double& sum) {
        refused = true;
        // The run's bounds are relative to the piece, so begin brings them back to positions in
        // all the terms.
        sum = plainSum(terms, begin + b, begin + e, sum);
      });
      if (refused) {
        // Runs planned as in order count on neither side: they never had a shortcut to refuse.
        ++out.shortcutsRefused;
      } else if (step.kind != SumStep::Kind::inOrder) {
        out.shortcutTerms += step.end - step.begin;
      }
    }
    EXPECT_EQ(covered, end - begin) << "runs must cover the piece";
  }
  return out;
}

std::vector<std::size_t> everyNth(std::size_t count, std::size_t n) {
  std::vector<std::size_t> cuts;
  // Starts at n and stops short of count, so no piece is empty: 5 terms cut every 2 give cuts 2
  // and 4, and pieces of 2, 2 and 1.
  for (std::size_t k = n; k < count; k += n) cuts.push_back(k);
  return cuts;
}

// Cuts where the loop's sum enters a new binade, and one term either side.
std::vector<std::size_t> atCrossings(const std::vector<double>& terms) {
  std::vector<std::size_t> cuts;
  double sum = 0.0;
  // Below any exponent frexp gives, so the first positive sum counts as entering a binade too.
  int binade = INT32_MIN;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    sum += terms[k];
    int e = 0;
    std::frexp(sum, &e);
    if (sum > 0 && e != binade) {
      binade = e;
      // Term k makes the crossing: a cut at k puts it first in its piece, one at k + 1 last in the
      // piece before. The check against the last cut keeps the cuts rising when crossings are
      // close: at terms 5 and 6 they are 5, 6, 7 and then only 8.
      for (std::size_t c : {k, k + 1, k + 2}) {
        if (c > 0 && c < terms.size() && (cuts.empty() || cuts.back() < c)) cuts.push_back(c);
      }
    }
  }
  return cuts;
}

// Terms that each make the loop round a tie: an odd number of half units of
// the sum it is added to, so that the sum's last bit decides every addition.
std::vector<double> tiesEverywhere(std::size_t count, std::mt19937_64& rng) {
  std::vector<double> terms;
  std::uniform_int_distribution<int> units(0, 40);
  double sum = 1.5;
  terms.push_back(1.5);
  for (std::size_t k = 1; k < count; ++k) {
    // The gap to the next double is the sum's unit. At 1.5 it is 2^-52, so a draw of 3 gives 7
    // halves, or 3.5 units, midway between two doubles.
    const double half = (std::nextafter(sum, HUGE_VAL) - sum) / 2;
    const double t = (2 * units(rng) + 1) * half;
    terms.push_back(t);
    sum += t;
  }
  return terms;
}

struct TermsCase {
  std::string name;
  std::vector<double> terms;
};

// The fixed seed gives the same terms on every call. All cases draw from one generator in turn, so
// adding or moving a case changes the terms of those after it.
std::vector<TermsCase> termCases() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> distance(0.0, 2.0);
  std::uniform_int_distribution<int> coin(0, 3);
  std::vector<TermsCase> cases;
  auto add = [&](const std::string& name, std::size_t count, auto term) {
    std::vector<double> terms;
    for (std::size_t k = 0; k < count; ++k) terms.push_back(term(k));
    cases.push_back({name, terms});
  };
  // Must stay the first case: the test from true estimates takes entry 0 for its count of shortcut
  // terms.
  add("distances", 60000, [&](std::size_t) { return distance(rng); });
  add("distancesAndOutliers", 60000, [&](std::size_t) { return coin(rng) ? 0.0 : distance(rng); });
  add("coarse", 60000, [&](std::size_t) { return 0.25 * coin(rng); });
  // The scale doubles every 60 terms, up to 2^49, so the sum keeps crossing binades.
  add("growing", 3000, [&](std::size_t k) { return std::ldexp(distance(rng), static_cast<int>(k / 60)); });
  // Even 3000 terms of the largest size stay far below DBL_MIN, where no shift is possible.
  add("subnormal", 3000, [&](std::size_t) { return coin(rng) * 4.9e-324 * 1e6; });
  add("aroundTheSmallestNormal", 3000, [&](std::size_t) { return DBL_MIN / 512 * coin(rng); });
  // A term averages 1.5/900 of the largest double, so the sum overflows to infinity after about
  // 600 of them, and the pieces must reach infinity as the loop does.
  add("huge", 2000, [&](std::size_t) { return std::numeric_limits<double>::max() / 900 * coin(rng); });
  add("zeros", 500, [](std::size_t) { return 0.0; });
  add("zerosThenTerms", 2000, [&](std::size_t k) { return k < 1000 ? 0.0 : distance(rng); });
  add("one", 1, [](std::size_t) { return 1.5; });
  cases.push_back({"tiesEverywhere", tiesEverywhere(40000, rng)});
  cases.push_back({"empty", {}});
  return cases;
}

// With the true sum before every piece as its estimate, no shortcut is ever
// refused, and shortcuts carry nearly all of the terms.
TEST(OrderedSum, EqualsTheLoopFromTrueEstimates) {
  for (const TermsCase& c : termCases()) {
    for (std::size_t piece : {1, 2, 7, 100, 4096}) {
      const Outcome out =
          sumInPieces(c.terms, everyNth(c.terms.size(), piece), [](std::size_t, double s) { return s; });
      EXPECT_PRED2(sameBits, out.sum, plainSum(c.terms, 0, c.terms.size())) << c.name << " " << piece;
      // From the true sum, planSteps follows the very sums of the loop, so each shift is planned
      // in the right binade and ends inside it.
      EXPECT_EQ(out.shortcutsRefused, 0u) << c.name << " " << piece;
    }
  }
  const std::vector<double> distances = termCases()[0].terms;
  const Outcome out = sumInPieces(distances, everyNth(distances.size(), 1000),
                                  [](std::size_t, double s) { return s; });
  EXPECT_GT(out.shortcutTerms, distances.size() * 99 / 100);
}

TEST(OrderedSum, EqualsTheLoopWithPiecesCutAtBinadeCrossings) {
  for (const TermsCase& c : termCases()) {
    const Outcome out =
        sumInPieces(c.terms, atCrossings(c.terms), [](std::size_t, double s) { return s; });
    EXPECT_PRED2(sameBits, out.sum, plainSum(c.terms, 0, c.terms.size())) << c.name;
  }
}

// Zero and infinity have no exponent to build a guess from; the guesses that need one fall back to
// 1.0.
bool finitePositive(double s) { return s > 0 && std::isfinite(s); }

// Wrong estimates cost shortcuts, never bits.
TEST(OrderedSum, EqualsTheLoopFromWrongEstimates) {
  // The guesses fail in different ways. A doubled sum plans shifts in the wrong binade, which are
  // refused; zero plans a fromZero run, which holds only while the true sum is zero; NaN and
  // infinity allow no shift, so all terms are kept in order. A neighbour has the other last bit,
  // which does no harm because the true sum's bit picks the start.
  const std::vector<std::pair<std::string, std::function<double(std::size_t, double)>>> guesses = {
      {"double", [](std::size_t, double s) { return 2 * s; }},
      {"half", [](std::size_t, double s) { return s / 2; }},
      {"zero", [](std::size_t, double) { return 0.0; }},
      {"one", [](std::size_t, double) { return 1.0; }},
      {"aPowerOfTwoBelow",
       [](std::size_t, double s) { return finitePositive(s) ? std::ldexp(1.0, std::ilogb(s)) : 1.0; }},
      {"justBelowTheNextPowerOfTwo",
       [](std::size_t, double s) {
         return finitePositive(s) ? std::nextafter(std::ldexp(1.0, std::ilogb(s) + 1), 0.0) : 1.0;
       }},
      {"aNeighbour", [](std::size_t k, double s) { return k % 2 ? std::nextafter(s, HUGE_VAL) : std::nextafter(s, 0.0); }},
      {"notANumber", [](std::size_t, double) { return std::nan(""); }},
      {"infinite", [](std::size_t, double) { return HUGE_VAL; }},
  };
  for (const TermsCase& c : termCases()) {
    for (const auto& guess : guesses) {
      for (std::size_t piece : {3, 500}) {
        const Outcome out = sumInPieces(c.terms, everyNth(c.terms.size(), piece), guess.second);
        EXPECT_PRED2(sameBits, out.sum, plainSum(c.terms, 0, c.terms.size()))
            << c.name << " " << guess.first << " " << piece;
      }
    }
  }
}

// The two starts of a shift: a sum's last bit picks the one to take, and a
// run that would end at or past the binade's end is refused.
TEST(OrderedSum, ShiftTakesTheSumsLastBitAndStaysInItsBinade) {
  const double half = std::ldexp(1.0, -53);  // half a unit of [1, 2)
  const std::vector<double> tie{half};
  std::vector<SumStep> steps;
  std::vector<double> kept;
  planSteps(tie.data(), 1, 1, 1.25, steps, kept);
  ASSERT_EQ(steps.size(), 1u);
  ASSERT_EQ(steps[0].kind, SumStep::Kind::shift);
  // From 1.25, whose last bit is 0, the tie rounds back to 1.25 and the shift adds 0. From the
  // next double, whose last bit is 1, it rounds up and the shift adds one unit. From the last
  // double below 2 that unit would reach 2.0, so the shift is refused.
  for (double sum : {1.25, std::nextafter(1.25, 2.0), 1.0, std::nextafter(2.0, 0.0)}) {
    double shortcut = sum;
    const bool held = shortcutHolds(steps[0], shortcut);
    if (sum + half < 2.0) {
      EXPECT_TRUE(held) << sum;
      EXPECT_PRED2(sameBits, shortcut, sum + half) << sum;
    } else {
      EXPECT_FALSE(held) << sum;
    }
  }
  // The binade includes its bottom but not its end, so 2.0 is refused here while 1.0 was accepted
  // above.
  for (double outside : {0.0, 0.5, std::nextafter(1.0, 0.0), 2.0, 3.0}) {
    double sum = outside;
    EXPECT_FALSE(shortcutHolds(steps[0], sum)) << outside;
  }
}

// The margin is 2^-24 of the bottom: 1.0 and its neighbour lie within it and give 0, while 1 +
// 2^-23 is clear of it.
TEST(OrderedSum, ShiftBinadeKeepsOffTheEdges) {
  struct Row {
    double estimate;
    double low;
  } rows[] = {
      {1.5, 1.0},
      {3.0, 2.0},
      {1.0, 0.0},
      {std::nextafter(1.0, 2.0), 0.0},
      {1.0 + 2 * binadeMargin, 1.0},
      {DBL_MIN * 1.5, DBL_MIN},
      {DBL_MIN / 2, 0.0},
      {0.0, 0.0},
      {-1.5, 0.0},
      {0x1.8p1022, 0x1p1022},
      {0x1.8p1023, 0.0},
      {HUGE_VAL, 0.0},
      {std::nan(""), 0.0},
  };
  for (const Row& r : rows) EXPECT_EQ(shiftBinade(r.estimate), r.low) << r.estimate;
}

}  // namespace

}  // namespace morvanta_pso::internal
