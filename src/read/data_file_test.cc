/*
 * Checks readDataFile against real paths: a missing file, a directory, paths holding a NUL, a
 * regular file and a FIFO. Files are made in the test's temporary directory and removed
 * afterwards.
 */
#include "read/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

// The tests' files hold no line to skip.
class NoSkippedLines : public SkippedLineSink {
 public:
  void skipped(const char*, const char*) override { ADD_FAILURE() << "a line was skipped"; }
};

TEST(ReadDataFile, MissingFileAndDirectoryFail) {
  NoSkippedLines none;
  try {
    readDataFile("/nonexistent/points.dat", none);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile /nonexistent/points.dat");
  }
  try {
    // A directory can be opened read-only and fails only when read, so unlike the missing file its
    // message ends with a reason.
    readDataFile(".", none);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't read datafile .: Is a directory");
  }
}

// What comes before the NUL names a file that could be read; the path as a
// whole names none.
TEST(ReadDataFile, APathWithANulIsRefusedUnopened) {
  const std::string file = ::testing::TempDir() + "/nul.dat";
  std::ofstream(file) << "1 2\n";
  NoSkippedLines none;
  // The explicit lengths keep the NUL: built from the bare literal, each tail would be an empty
  // string.
  for (const std::string& tail : {std::string("\0", 1), std::string("\0/x.dat", 7)}) {
    try {
      readDataFile(file + tail, none);
      // ADD_FAILURE, unlike FAIL, does not return, so the second tail is still tried and the file
      // is removed.
      ADD_FAILURE() << "read " << file << " for a path with a NUL";
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.errorNumber(), EINVAL);
      EXPECT_EQ(std::string(e.what()), "Can't read datafile " + file + ": Invalid argument");
    }
  }
  std::remove(file.c_str());
}

TEST(ReadDataFile, ReadsARegularFile) {
  const std::string path = ::testing::TempDir() + "/read_data_file.dat";
  // The last line has no newline and must still give a point.
  std::ofstream(path) << "1 2\n3 4";
  NoSkippedLines none;
  const PointSet points = readDataFile(path, none);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 3);
  EXPECT_EQ(points[1].y, 4);
  std::remove(path.c_str());
}

// A FIFO has no size and delivers what its writer gives it.
TEST(ReadDataFile, ReadsAFifoAsAFile) {
  const std::string path = ::testing::TempDir() + "/points.fifo";
  // A FIFO left by an earlier run would make mkfifo fail.
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the writer needs its own thread.
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string bytes = "1 2\n3 4";
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write to the FIFO failed";
    // Closing the only writing end is what gives the reader its end of file.
    close(fd);
  });
  NoSkippedLines none;
  const PointSet points = readDataFile(path, none);
  // Joined before the assertion, which may return early: destroying a thread that is still
  // joinable ends the program.
  writer.join();
  unlink(path.c_str());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].y, 4);
}

}  // namespace

}  // namespace morvanta_pso::internal
