/*
 * Checks the exact text of the report writers by sending them hand-made results through string
 * streams, with no search run. The expected strings fix the separators, the line ends, the UTF-8
 * bytes of the degree sign and the number of digits.
 */
#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace morvanta_pso::cli {

namespace {

// With the angle at 0 and the default half length of 20, the first arm runs from 150 + 20 = 170 to
// 130 along x, and the second from 75.5 - 20 = 55.5 to 95.5 along y.
TEST(Report, SummaryAndArmsInTheDefaultNumberFormat) {
  std::ostringstream summary, arms;
  writeSummary(summary, {150, 75.5, 0, -12.25});
  EXPECT_EQ(summary.str(), "150\t75.5\t0\xC2\xB0\t-12.25\n");
  writeArms(arms, {150, 75.5, 0, 0});
  EXPECT_EQ(arms.str(), "170\t75.5\n150\t75.5\n130\t75.5\n\n150\t55.5\n150\t95.5\n");
}

// The angle goes in as radians: -0.2 comes out as -11.4592 degrees. A negative zero keeps its
// sign.
TEST(Report, NumbersRoundToSixSignificantDigits) {
  std::ostringstream summary;
  writeSummary(summary, {123.4567, 0.00012345678, M_PI / 2, -1234567.0});
  EXPECT_EQ(summary.str(), "123.457\t0.000123457\t90\xC2\xB0\t-1.23457e+06\n");
  std::ostringstream tiny;
  writeSummary(tiny, {299.9999999, 1e-5, -0.2, -0.0});
  EXPECT_EQ(tiny.str(), "300\t1e-05\t-11.4592\xC2\xB0\t-0\n");
}

// In the second case the gap is 0.5 / max(1, 2) = 0.25, in the third 1 / max(4, 2) = 0.25.
TEST(Report, CertificateLine) {
  struct Case {
    double fitness, upper;
    SearchStatus status;
    const char* want;
  };
  // The gap over |fitness|, or over the inlier distance (2) near a perfect fit.
  const Case cases[] = {
      {-441.6097705, -441.609329, SearchStatus::proven,
       "certified: upper bound -441.609329, gap 1e-06, 16076 cells, 634220 point visits\n"},
      {-1.0, -0.5, SearchStatus::timeLimit,
       "certified: upper bound -0.5, gap 0.25, 16076 cells, 634220 point visits, time limit "
       "reached\n"},
      {-4.0, -3.0, SearchStatus::memoryLimit,
       "certified: upper bound -3, gap 0.25, 16076 cells, 634220 point visits, memory limit "
       "reached\n"},
      {-0.0, -0.0, SearchStatus::proven, "certified: upper bound -0, gap 0, 16076 cells, 634220 point visits\n"},
  };
  for (const Case& c : cases) {
    SearchResult r;
    r.fitness = c.fitness;
    r.upperBound = c.upper;
    r.status = c.status;
    r.cells = 16076;
    r.pointVisits = 634220;
    std::ostringstream out;
    writeCertificate(out, r, 2.0);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace

}  // namespace morvanta_pso::cli
