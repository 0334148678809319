#include "driver.h"
#include "plain_reader.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

struct FileCase {
  const char* name;
  std::string contents;
  PointSet points;
  std::string skipped;
};

TEST(ReadPoints, LinesOfAFile) {
  const FileCase cases[] = {
      {"empty file", "", {}, ""},
      {"newline at the end adds no line", "1 2\n3 4\n", {{1, 2}, {3, 4}}, ""},
      {"last line without newline is a point", "1 2\n3 4", {{1, 2}, {3, 4}}, ""},
      {"last line without newline is reported", "1 2\nbad", {{1, 2}}, "Skipped line bad\n"},
      {"empty line in the middle", "1 2\n\n3 4\n", {{1, 2}, {3, 4}}, "Skipped line \n"},
      {"lone newline", "\n", {}, "Skipped line \n"},
      {"CRLF line ends", "1 2\r\nx y\r\n3 4\r\n", {{1, 2}, {3, 4}}, "Skipped line x y\r\n"},
      {"NUL bytes", std::string("1 2\n\0\0\n5 6\n", 11), {{1, 2}, {5, 6}},
       std::string("Skipped line \0\0\n", 16)},
      {"order kept", "9 8\n1 2\n9 8\n", {{9, 8}, {1, 2}, {9, 8}}, ""},
  };
  for (const FileCase& c : cases) {
    std::istringstream in(c.contents);
    std::ostringstream skipped;
    const PointSet points = readPoints(in, skipped);
    ASSERT_EQ(points.size(), c.points.size()) << c.name;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].x, c.points[i].x) << c.name;
      EXPECT_EQ(points[i].y, c.points[i].y) << c.name;
    }
    EXPECT_EQ(skipped.str(), c.skipped) << c.name;
  }
}

TEST(ReadDataFile, MissingFileAndDirectoryFail) {
  try {
    readDataFile("/nonexistent/points.dat");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile /nonexistent/points.dat");
  }
  try {
    readDataFile(".");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile .: Is a directory");
  }
}

TEST(ReadDataFile, ReadsARegularFile) {
  const std::string path = ::testing::TempDir() + "/read_data_file.dat";
  std::ofstream(path) << "1 2\n3 4";
  const PointSet points = readDataFile(path);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 3);
  EXPECT_EQ(points[1].y, 4);
  std::remove(path.c_str());
}

TEST(Report, SummaryAndArmsInTheDefaultNumberFormat) {
  std::ostringstream summary, arms;
  writeSummary(summary, {150, 75.5, 0}, -12.25);
  EXPECT_EQ(summary.str(), "150\t75.5\t0\xC2\xB0\t-12.25\n");
  writeArms(arms, {150, 75.5, 0});
  EXPECT_EQ(arms.str(), "170\t75.5\n150\t75.5\n130\t75.5\n\n150\t55.5\n150\t95.5\n");
}

TEST(Report, NumbersRoundToSixSignificantDigits) {
  std::ostringstream summary;
  writeSummary(summary, {123.4567, 0.00012345678, M_PI / 2}, -1234567.0);
  EXPECT_EQ(summary.str(), "123.457\t0.000123457\t90\xC2\xB0\t-1.23457e+06\n");
  std::ostringstream tiny;
  writeSummary(tiny, {299.9999999, 1e-5, -0.2}, -0.0);
  EXPECT_EQ(tiny.str(), "300\t1e-05\t-11.4592\xC2\xB0\t-0\n");
}

}  // namespace
