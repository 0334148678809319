/*
 * Checks reading with real paths, a regular file and a FIFO among them, and the report writers
 * through string streams.
 */
#include "driver.h"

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

namespace {

TEST(ReadDataFile, MissingFileAndDirectoryFail) {
  try {
    readDataFile("/nonexistent/points.dat");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile /nonexistent/points.dat");
  }
  try {
    // Opening a directory read-only succeeds and the read then fails, so this takes the second
    // failure route, whose message carries the system's reason.
    readDataFile(".");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile .: Is a directory");
  }
}

TEST(ReadDataFile, ReadsARegularFile) {
  const std::string path = ::testing::TempDir() + "/read_data_file.dat";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << "1 2\n3 4";
  const PointSet points = readDataFile(path);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 3);
  EXPECT_EQ(points[1].y, 4);
  std::remove(path.c_str());
}

// A FIFO has no size and delivers what its writer gives it.
TEST(ReadDataFile, ReadsAFifoAsAFile) {
  const std::string path = ::testing::TempDir() + "/points.fifo";
  // mkfifo fails on a path that exists, so a FIFO left by an earlier run goes first.
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the writer needs a thread of its
  // own.
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string bytes = "1 2\n3 4";
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write to the FIFO failed";
    // The reader meets the end of the file only once the writing end is closed.
    close(fd);
  });
  const PointSet points = readDataFile(path);
  writer.join();
  unlink(path.c_str());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].y, 4);
}

TEST(Report, SummaryAndArmsInTheDefaultNumberFormat) {
  std::ostringstream summary, arms;
  writeSummary(summary, {150, 75.5, 0}, -12.25);
  EXPECT_EQ(summary.str(), "150\t75.5\t0\xC2\xB0\t-12.25\n");
  // With cosine 1 and sine 0 the second arm runs from 75.5 - 20 to 75.5 + 20 at the centre's x.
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
