/*
 * Runs readPointFile over files built in memory and compares its points and skipped-line reports
 * with hand-written expectations or with what readPoints gives for the same bytes. Either result
 * is held in a Reading, and difference() turns two of them into an empty string or a description
 * of the first mismatch, which the tests compare with "". Because the read size can be chosen, the
 * same bytes can be split at many places. Separate tests cover long lines, wrong size guesses,
 * report batches, pipes and a failing read.
 */
#include "point_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plain_reader.h"
#include "test_util.h"

namespace {

using namespace std::string_literals;

struct Reading {
  PointSet points;
  std::string skipped;
};

// A file descriptor holding `bytes`, read from its start.
int fileWith(const std::string& bytes) {
  // A memfd counts as a regular file for fstat, so the reader learns its size and takes the path
  // that reserves room ahead; a pipe takes the other path.
  const int fd = memfd_create("points", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  // Writing leaves the offset at the end and the reader starts from the current offset, so without
  // the seek it would find an empty file.
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  return fd;
}

// The descriptor stays open and remains the caller's to close. The reports are taken after the
// reader returns, when its last batch has been written.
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
std::string difference(const Reading& want, const Reading& got) {
  if (want.skipped != got.skipped) {
    return "skipped reports " + firstDifference(got.skipped, want.skipped);
  }
  if (want.points.size() != got.points.size()) {
    return std::to_string(got.points.size()) + " points, want " + std::to_string(want.points.size());
  }
  // The sizes are known to be equal here, which is what makes indexing `got` by the length of
  // `want` valid.
  for (std::size_t i = 0; i < want.points.size(); ++i) {
    const Point& w = want.points[i];
    const Point& g = got.points[i];
    // A plain == would accept 0.0 where -0.0 is wanted.
    if (!sameBits(w.x, g.x) || !sameBits(w.y, g.y)) {
      std::ostringstream s;
      // Hexadecimal output is exact, so two values that differ only in their last bit print
      // differently.
      s << std::hexfloat << "point " << i << " is (" << g.x << ", " << g.y << "), want (" << w.x
        << ", " << w.y << ")";
      return s.str();
    }
  }
  return "";
}

// Small reads put every line boundary at every place a read can end.
const std::size_t readSizes[] = {1, 2, 3, 5, 8, 13, 64, defaultReadBytes};

struct Reader {
  std::string name;
  std::function<Reading(const std::string& bytes)> read;
};

// The plain reader and the fast one at every read size.
std::vector<Reader> readers() {
  std::vector<Reader> r{{"plain reader", plainRead}};
  for (std::size_t size : readSizes) {
    // `size` is captured by value because the function is called after the loop variable is gone.
    r.push_back({"fast reader, reads of " + std::to_string(size),
                 [size](const std::string& bytes) { return fastRead(bytes, size); }});
  }
  return r;
}

// The reports of the lines `lines`, in order.
std::string reports(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += "Skipped line " + line + "\n";
  return s;
}

// The expectations are written out, and the plain reader is checked against them too, since
// comparing the readers only with each other would miss a mistake they share.
TEST(ReadFile, EveryReaderGivesEachFileItsPointsAndReports) {
  const struct {
    const char* name;
    std::string bytes;
    PointSet points;
    std::string skipped;
  } files[] = {
      {"empty file", "", {}, ""},
      {"lone newline", "\n", {}, reports({""})},
      {"newline at the end adds no line", "1 2\n3 4\n", {{1, 2}, {3, 4}}, ""},
      {"last line without newline is a point", "1 2\n3 4", {{1, 2}, {3, 4}}, ""},
      {"last line without newline is reported", "1 2\nbad", {{1, 2}}, reports({"bad"})},
      {"empty line in the middle", "1 2\n\n3 4\n", {{1, 2}, {3, 4}}, reports({""})},
      {"empty lines", "\n\n1 2\n\n\n3 4\n\n", {{1, 2}, {3, 4}}, reports({"", "", "", "", ""})},
      {"CRLF line ends", "1 2\r\nx y\r\n3 4\r\n", {{1, 2}, {3, 4}}, reports({"x y\r"})},
      {"CRLF line ends, an empty one last", "1 2\r\nx y\r\n3 4\r\n\r\n", {{1, 2}, {3, 4}},
       reports({"x y\r", "\r"})},
      {"lone CRs stay in the line", "1\r2\r\n\r\r\n5 6", {{1, 2}, {5, 6}}, reports({"\r\r"})},
      {"a line of NULs", "1 2\n\0\0\n5 6\n"s, {{1, 2}, {5, 6}}, reports({"\0\0"s})},
      {"NULs in lines", "1 2\n\0\0\n5\0 6\n7 8\0\n"s, {{1, 2}, {7, 8}}, reports({"\0\0"s, "5\0 6"s})},
      {"order kept", "9 8\n1 2\n9 8\n", {{9, 8}, {1, 2}, {9, 8}}, ""},
      {"lines longer than any small read",
       "123456789.123456789 -987654321.987654321e-3 and some trailing words\n"
       "this line is not a point but it is long enough to span many reads\n1 2",
       {{123456789.123456789, -987654321.987654321e-3}, {1, 2}},
       reports({"this line is not a point but it is long enough to span many reads"})},
      {"junk of every kind", "1\n1,2\n# 1 2\n1e999 2\n1e 2\n. 2\ninf 1\n0x10 5\n1e5e3\n", {},
       reports({"1", "1,2", "# 1 2", "1e999 2", "1e 2", ". 2", "inf 1", "0x10 5", "1e5e3"})},
  };
  for (const auto& f : files) {
    for (const Reader& reader : readers()) {
      EXPECT_EQ(difference({f.points, f.skipped}, reader.read(f.bytes)), "")
          << f.name << ", " << reader.name;
    }
  }
}

// Random files of good, bad, empty, CRLF and long lines, compared whole.
TEST(ReadPointFile, MatchesThePlainReaderOnGeneratedFiles) {
  // The fixed seed repeats the same files on each run of a build, so the file number in a failure
  // message can be found again.
  std::mt19937_64 rng(4242);
  // Draws from 0 to n - 1; n must not be 0, as n - 1 would wrap round.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string pieces[] = {"1 2", "-3.5e1\t7", "1-2", "x y", "", "\r", "1e999 1", "4.9e-324 0",
                                 " 0000.5 .5 tail", "1", std::string(1, '\0')};
  for (int file = 0; file < 200; ++file) {
    std::string bytes;
    for (std::size_t lines = below(40); lines > 0; --lines) {
      bytes += pieces[below(sizeof pieces / sizeof pieces[0])];
      // About one line in eight gets a run of up to 299 equal characters: spaces half the time,
      // else tabs or nines. Nines join a number that ends the piece, so "1 2" can become "1 2999".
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
  // The first line's 30 MiB of blanks outgrow the 1 MiB buffer, which grows by half each time: 1.5
  // MiB, then 2.25 MiB and so on. The 3 MiB junk line exceeds a report batch and so is written
  // straight from the read buffer.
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
  // A first read of 4096 bytes sees only empty lines, so the guess is its minimum of 64 points and
  // nearly all the others go into blocks.
  std::string sparseThenDense(8000, '\n');
  sparseThenDense += "5 5\n";
  for (int i = 0; i < 200000; ++i) sparseThenDense += std::to_string(i) + " 1\n";
  // Here the first 4096 bytes hold 701 points, so room is reserved for over 180000 more although
  // only 1300 follow.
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
  // At this read size the flush before each read sends the reports out, long before a batch fills.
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
  // The data is larger than a pipe holds, so writing it all before reading would block for good;
  // hence a thread.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // Pieces run from 1 to 7001 bytes, so they don't line up with the reader's 1000-byte
      // requests.
      const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 + done % 7001);
      const ssize_t n = write(fds[1], bytes.data() + done, piece);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The reader sees end of file only once the write end is closed.
    close(fds[1]);
  });
  const Reading fast = fastRead(fds[0], 1000);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(difference(plainRead(bytes), fast), "");
  // With no size to go by, all the points pass through blocks of 65536, here three of them, so
  // this also checks their joining.
  EXPECT_EQ(fast.points.size(), 150001u);
}

TEST(ReadPointFile, AFailedReadThrowsItsErrno) {
  // Linux lets a directory be opened for reading but fails the read itself with EISDIR, which
  // gives a dependable read error.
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

}  // namespace
