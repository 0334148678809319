#include "point_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "driver.h"
#include "plain_reader.h"
#include "test_util.h"

namespace {

struct Reading {
  PointSet points;
  std::string skipped;
};

// A file descriptor holding `bytes`, read from its start.
int fileWith(const std::string& bytes) {
  const int fd = memfd_create("points", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  return fd;
}

Reading fastRead(int fd, std::size_t readBytes) {
  std::ostringstream skipped;
  Reading r;
  r.points = readPointFile(fd, skipped, readBytes);
  r.skipped = skipped.str();
  return r;
}

Reading fastRead(const std::string& bytes, std::size_t readBytes) {
  const int fd = fileWith(bytes);
  Reading r = fastRead(fd, readBytes);
  close(fd);
  return r;
}

Reading plainRead(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream skipped;
  Reading r;
  r.points = readPoints(in, skipped);
  r.skipped = skipped.str();
  return r;
}

// Empty when both readings hold the same points, bit for bit, and the same
// reports; else the first difference.
std::string difference(const Reading& plain, const Reading& fast) {
  if (plain.skipped != fast.skipped) return "skipped reports differ";
  if (plain.points.size() != fast.points.size()) {
    return std::to_string(plain.points.size()) + " points vs " + std::to_string(fast.points.size());
  }
  for (std::size_t i = 0; i < plain.points.size(); ++i) {
    if (!sameBits(plain.points[i].x, fast.points[i].x) || !sameBits(plain.points[i].y, fast.points[i].y)) {
      return "point " + std::to_string(i) + " differs";
    }
  }
  return "";
}

// Small reads put every line boundary at every place a read can end.
const std::size_t readSizes[] = {1, 2, 3, 5, 8, 13, 64, defaultReadBytes};

TEST(ReadPointFile, MatchesThePlainReaderAtEveryReadSize) {
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"empty file", ""},
      {"lone newline", "\n"},
      {"newline at the end adds no line", "1 2\n3 4\n"},
      {"last line without newline is a point", "1 2\n3 4"},
      {"last line without newline is reported", "1 2\nbad"},
      {"empty lines", "\n\n1 2\n\n\n3 4\n\n"},
      {"CRLF line ends", "1 2\r\nx y\r\n3 4\r\n\r\n"},
      {"lone CRs stay in the line", "1\r2\r\n\r\r\n5 6"},
      {"NUL bytes", std::string("1 2\n\0\0\n5\0 6\n7 8\0\n", 18)},
      {"lines longer than any small read",
       "123456789.123456789 -987654321.987654321e-3 and some trailing words\n"
       "this line is not a point but it is long enough to span many reads\n1 2"},
      {"junk of every kind", "1\n1,2\n# 1 2\n1e999 2\n1e 2\n. 2\ninf 1\n0x10 5\n1e5e3\n"},
  };
  for (const auto& f : files) {
    const Reading plain = plainRead(f.bytes);
    for (std::size_t size : readSizes) {
      EXPECT_EQ(difference(plain, fastRead(f.bytes, size)), "") << f.name << ", reads of " << size;
    }
  }
}

// Random files of good, bad, empty, CRLF and long lines, compared whole.
TEST(ReadPointFile, MatchesThePlainReaderOnGeneratedFiles) {
  std::mt19937_64 rng(4242);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string pieces[] = {"1 2", "-3.5e1\t7", "1-2", "x y", "", "\r", "1e999 1", "4.9e-324 0",
                                 " 0000.5 .5 tail", "1", std::string(1, '\0')};
  for (int file = 0; file < 200; ++file) {
    std::string bytes;
    for (std::size_t lines = below(40); lines > 0; --lines) {
      bytes += pieces[below(sizeof pieces / sizeof pieces[0])];
      if (below(8) == 0) bytes += std::string(below(300), "  \t9"[below(4)]);
      if (below(4) == 0) bytes += '\r';
      bytes += '\n';
    }
    if (below(2) == 0 && !bytes.empty()) bytes.pop_back();  // no newline at the end
    const Reading plain = plainRead(bytes);
    const std::size_t size = readSizes[below(sizeof readSizes / sizeof readSizes[0])];
    ASSERT_EQ(difference(plain, fastRead(bytes, size)), "") << "file " << file << ", reads of " << size;
  }
}

TEST(ReadPointFile, ALineFarLongerThanTheBufferIsStillOneLine) {
  const std::string bytes = std::string(30 << 20, ' ') + "1 2\n3 4\n" + std::string(3 << 20, 'x') + "\n5 6";
  const Reading fast = fastRead(bytes, defaultReadBytes);
  ASSERT_EQ(fast.points.size(), 3u);
  EXPECT_EQ(fast.points[0].x, 1);
  EXPECT_EQ(fast.points[2].y, 6);
  EXPECT_EQ(fast.skipped, "Skipped line " + std::string(3 << 20, 'x') + "\n");
}

// The start of a regular file predicts how many points follow; a file whose
// start misleads must read the same, whichever way the guess is wrong.
TEST(ReadPointFile, AFileWhoseStartMisleadsTheGuessReadsTheSame) {
  std::string sparseThenDense(8000, '\n');
  sparseThenDense += "5 5\n";
  for (int i = 0; i < 200000; ++i) sparseThenDense += std::to_string(i) + " 1\n";
  std::string denseThenSparse;
  for (int i = 0; i < 2000; ++i) denseThenSparse += std::to_string(i) + " 2\n";
  denseThenSparse += std::string(1 << 20, '\n') + "7 7";
  for (const std::string& bytes : {sparseThenDense, denseThenSparse}) {
    const Reading plain = plainRead(bytes);
    for (std::size_t size : {std::size_t{4096}, defaultReadBytes}) {
      EXPECT_EQ(difference(plain, fastRead(bytes, size)), "") << "reads of " << size;
    }
  }
}

// Many reports go out in several batches, in order, none lost.
TEST(ReadPointFile, ManySkippedLinesAreAllReportedInOrder) {
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string junk = "junk " + std::to_string(i);
    bytes += junk + "\n" + std::to_string(i) + " 0\n";
    expected += "Skipped line " + junk + "\n";
  }
  const Reading fast = fastRead(bytes, 4096);
  EXPECT_EQ(fast.skipped, expected);
  ASSERT_EQ(fast.points.size(), 20000u);
  EXPECT_EQ(fast.points.back().x, 19999);
}

// A pipe delivers the file in pieces of its own choosing and has no size.
TEST(ReadPointFile, ReadsAPipeToItsEnd) {
  std::string bytes;
  for (int i = 0; i < 150000; ++i) bytes += std::to_string(i) + " " + std::to_string(-i) + "\n";
  bytes += "last 1\n7 8";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 + done % 7001);
      const ssize_t n = write(fds[1], bytes.data() + done, piece);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  const Reading fast = fastRead(fds[0], 1000);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(difference(plainRead(bytes), fast), "");
  EXPECT_EQ(fast.points.size(), 150001u);
}

TEST(ReadPointFile, AFailedReadThrowsItsErrno) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::ostringstream skipped;
  try {
    readPointFile(fd, skipped);
    ADD_FAILURE() << "reading a directory succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  close(fd);
  EXPECT_EQ(skipped.str(), "");
}

TEST(ReadDataFile, ReadsAFifoAsAFile) {
  const std::string path = ::testing::TempDir() + "/points.fifo";
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string bytes = "1 2\n3 4";
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write to the FIFO failed";
    close(fd);
  });
  const PointSet points = readDataFile(path);
  writer.join();
  unlink(path.c_str());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].y, 4);
}

}  // namespace
