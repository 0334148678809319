#include "read/point_reader.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "read/plain_reader.h"
#include "read/skipped_line_reports.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

using namespace std::string_literals;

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

Reading fastRead(int fd, const ReadOptions& options) {
  std::ostringstream text;
  SkippedLineReports skipped(text);
  Reading r;
  r.points = readPointFile(fd, skipped, options);
  r.skipped = text.str();
  return r;
}

// The reports of the lines `lines`, in order.
std::string reports(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += "Skipped line " + line + "\n";
  return s;
}

// Read twice: with the program's reports, and with the library's list of
// lines, which must hold the lines of the same reports.
Reading fastRead(const std::string& bytes, const ReadOptions& options) {
  int fd = fileWith(bytes);
  Reading r = fastRead(fd, options);
  close(fd);
  std::vector<std::string> lines;
  SkippedLineList list(lines);
  fd = fileWith(bytes);
  const PointSet points = readPointFile(fd, list, options);
  close(fd);
  if (reports(lines) != r.skipped) r.skipped += "(the list of lines differs: " + reports(lines) + ")";
  if (points.size() != r.points.size() ||
      (!points.empty() && std::memcmp(points.data(), r.points.data(), points.size() * sizeof(Point)) != 0)) {
    r.skipped += "(the points read with a list of lines differ)";
  }
  return r;
}

ReadOptions linePath(std::size_t readBytes) {
  ReadOptions o;
  o.path = ReadOptions::Path::lines;
  o.readBytes = readBytes;
  return o;
}

// chunkBytes 0 takes the size the reader picks for the file.
ReadOptions chunkPath(int threads, std::size_t chunkBytes, std::size_t readBytes = defaultReadBytes) {
  ReadOptions o;
  o.path = ReadOptions::Path::chunks;
  o.threads = threads;
  o.chunkBytes = chunkBytes;
  o.readBytes = readBytes;
  return o;
}

std::string describe(const ReadOptions& o) {
  if (o.path == ReadOptions::Path::automatic) return "the path the file calls for";
  if (o.path == ReadOptions::Path::lines) return "line path, reads of " + std::to_string(o.readBytes);
  return "chunk path, " + std::to_string(o.threads) + " threads, chunks of " +
         (o.chunkBytes == 0 ? std::string("the default size") : std::to_string(o.chunkBytes)) +
         ", reads of " + std::to_string(o.readBytes);
}

Reading plainRead(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream text;
  SkippedLineReports skipped(text);
  Reading r;
  r.points = readPlainPoints(in, skipped);
  r.skipped = text.str();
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
  for (std::size_t i = 0; i < want.points.size(); ++i) {
    const Point& w = want.points[i];
    const Point& g = got.points[i];
    if (!sameBits(w.x, g.x) || !sameBits(w.y, g.y)) {
      std::ostringstream s;
      s << std::hexfloat << "point " << i << " is (" << g.x << ", " << g.y << "), want (" << w.x
        << ", " << w.y << ")";
      return s.str();
    }
  }
  return "";
}

// Small reads put every line boundary at every place a read can end; small
// chunks, cut into shares for up to 16 threads, put chunk and share edges
// there too.
const std::size_t readSizes[] = {1, 2, 3, 5, 8, 13, 64, defaultReadBytes};
const int threadCounts[] = {1, 2, 3, 7, 16};

std::vector<ReadOptions> linePaths() {
  std::vector<ReadOptions> paths;
  for (std::size_t size : readSizes) paths.push_back(linePath(size));
  return paths;
}

// Every thread count on chunks of a few sizes, the default one included.
std::vector<ReadOptions> chunkPaths() {
  std::vector<ReadOptions> paths;
  for (int threads : threadCounts) {
    paths.push_back(chunkPath(threads, 1, 1));
    paths.push_back(chunkPath(threads, 5, 2));
    paths.push_back(chunkPath(threads, 13, 3));
    paths.push_back(chunkPath(threads, 64, 8));
    paths.push_back(chunkPath(threads, 0));
  }
  return paths;
}

struct FileCase {
  const char* name;
  std::string bytes;
  PointSet points;
  std::string skipped;
};

const std::vector<FileCase>& files() {
  static const std::vector<FileCase> table = {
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
      {"a junk line long enough to be reported from the buffer, between short ones",
       "bad\n1 2\n" + std::string(70000, 'x') + "\r\n3 4\nbad too", {{1, 2}, {3, 4}},
       reports({"bad", std::string(70000, 'x') + "\r", "bad too"})},
      {"junk of every kind", "1\n1,2\n# 1 2\n1e999 2\n1e 2\n. 2\ninf 1\n0x10 5\n1e5e3\n", {},
       reports({"1", "1,2", "# 1 2", "1e999 2", "1e 2", ". 2", "inf 1", "0x10 5", "1e5e3"})},
  };
  return table;
}

void expectEachFileRead(const std::vector<ReadOptions>& paths) {
  for (const FileCase& f : files()) {
    EXPECT_EQ(difference({f.points, f.skipped}, plainRead(f.bytes)), "") << f.name << ", plain reader";
    for (const ReadOptions& o : paths) {
      EXPECT_EQ(difference({f.points, f.skipped}, fastRead(f.bytes, o)), "") << f.name << ", " << describe(o);
    }
  }
}

TEST(ReadFile, EveryReaderGivesEachFileItsPointsAndReports) { expectEachFileRead(linePaths()); }

TEST(ParallelRead, EveryThreadCountGivesEachFileItsPointsAndReports) { expectEachFileRead(chunkPaths()); }

// Random files of good, bad, empty, CRLF and long lines, compared whole,
// each read on one of `paths`, on chunks of a random size if `randomChunks`.
void expectGeneratedFilesRead(const std::vector<ReadOptions>& paths, bool randomChunks) {
  std::mt19937_64 rng(4242);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string lineTexts[] = {"1 2", "-3.5e1\t7", "1-2", "x y", "", "\r", "1e999 1", "4.9e-324 0",
                                   " 0000.5 .5 tail", "1", std::string(1, '\0')};
  for (int file = 0; file < 200; ++file) {
    std::string bytes;
    for (std::size_t lines = below(40); lines > 0; --lines) {
      bytes += lineTexts[below(sizeof lineTexts / sizeof lineTexts[0])];
      if (below(8) == 0) bytes += std::string(below(300), "  \t9"[below(4)]);
      if (below(4) == 0) bytes += '\r';
      bytes += '\n';
    }
    if (below(2) == 0 && !bytes.empty()) bytes.pop_back();  // no newline at the end
    const Reading plain = plainRead(bytes);
    ReadOptions o = paths[below(paths.size())];
    if (randomChunks) o.chunkBytes = 1 + below(100);
    ASSERT_EQ(difference(plain, fastRead(bytes, o)), "") << "file " << file << ", " << describe(o);
  }
}

TEST(ReadPointFile, MatchesThePlainReaderOnGeneratedFiles) { expectGeneratedFilesRead(linePaths(), false); }

TEST(ParallelRead, MatchesThePlainReaderOnGeneratedFiles) { expectGeneratedFilesRead(chunkPaths(), true); }

// Every size of chunk from one byte to the whole file on every thread
// count: chunk and share edges fall at every byte of a CRLF end, a junk
// line and a last line without a newline.
TEST(ParallelRead, ChunkAndShareEdgesAnywhereReadTheSame) {
  const std::string bytes = "1 2\r\n" + std::string(30, 'j') + "\n\n-3e1 4.25 tail\r\n\r\nx y\r\n5\t6\n7 8";
  const Reading plain = plainRead(bytes);
  for (int threads : threadCounts) {
    for (std::size_t chunk = 1; chunk <= bytes.size() + 1; ++chunk) {
      const ReadOptions o = chunkPath(threads, chunk, chunk % 7 + 1);
      ASSERT_EQ(difference(plain, fastRead(bytes, o)), "") << describe(o);
    }
  }
}

// The paths the tests below run on a large input.
const ReadOptions largeInputPaths[] = {linePath(defaultReadBytes), chunkPath(1, 0),
                                        chunkPath(7, std::size_t{64} << 10, 4096),
                                        chunkPath(16, 0)};

// Blanks long enough to be read in many chunks, a point after them, and a
// long junk line: each a line however far it reaches past the first chunk.
TEST(ReadPointFile, ALineFarLongerThanTheBufferIsStillOneLine) {
  const std::string bytes = std::string(30 << 20, ' ') + "1 2\n3 4\n" + std::string(3 << 20, 'x') + "\n5 6";
  for (const ReadOptions& o : largeInputPaths) {
    const Reading fast = fastRead(bytes, o);
    ASSERT_EQ(fast.points.size(), 3u) << describe(o);
    EXPECT_EQ(fast.points[0].x, 1) << describe(o);
    EXPECT_EQ(fast.points[2].y, 6) << describe(o);
    EXPECT_EQ(fast.skipped, "Skipped line " + std::string(3 << 20, 'x') + "\n") << describe(o);
  }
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
    for (const ReadOptions& o : {linePath(4096), linePath(defaultReadBytes), chunkPath(3, 4096, 4096),
                                 chunkPath(7, std::size_t{64} << 10, 4096)}) {
      EXPECT_EQ(difference(plain, fastRead(bytes, o)), "") << describe(o);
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
  for (const ReadOptions& o : {linePath(4096), chunkPath(7, 4096, 4096), chunkPath(16, 0)}) {
    const Reading fast = fastRead(bytes, o);
    EXPECT_EQ(fast.skipped, expected) << describe(o);
    ASSERT_EQ(fast.points.size(), 20000u) << describe(o);
    EXPECT_EQ(fast.points.back().x, 19999) << describe(o);
  }
}

// A pipe delivers the file in parts of its own choosing and has no size
// nor position; the chunk path reads it one read after another.
TEST(ReadPointFile, ReadsAPipeToItsEnd) {
  std::string bytes;
  for (int i = 0; i < 150000; ++i) bytes += std::to_string(i) + " " + std::to_string(-i) + "\n";
  bytes += "last 1\n7 8";
  for (const ReadOptions& o : {linePath(1000), chunkPath(3, 5000, 1000)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const std::size_t part = std::min<std::size_t>(bytes.size() - done, 1 + done % 7001);
        const ssize_t n = write(fds[1], bytes.data() + done, part);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    const Reading fast = fastRead(fds[0], o);
    writer.join();
    close(fds[0]);
    EXPECT_EQ(difference(plainRead(bytes), fast), "") << describe(o);
    EXPECT_EQ(fast.points.size(), 150001u) << describe(o);
  }
}

// A stream whose text can be awaited from another thread.
class WatchedStream : public std::streambuf {
 public:
  // Whether the text came to hold `wanted` within 20 seconds.
  bool awaitText(const std::string& wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return text_.find(wanted) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    changed_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// The reports of what was read go out before the next read, which may wait:
// the rest of the file is written to the pipe only once the report of its
// first line shows, or after 20 seconds.
TEST(ReadPointFile, TheReportsOfWhatWasReadGoOutBeforeTheNextRead) {
  const std::string first = "bad\n1 2\n3 4\n";
  const std::string rest = "5 6\nlast";
  for (const ReadOptions& o : {linePath(first.size()), chunkPath(3, first.size(), first.size())}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    WatchedStream stream;
    std::ostream out(&stream);
    bool shownInTime = false;
    std::thread writer([&] {
      const bool written = write(fds[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
      shownInTime = written && stream.awaitText("Skipped line bad\n");
      if (write(fds[1], rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) shownInTime = false;
      close(fds[1]);
    });
    SkippedLineReports reports(out);
    const PointSet points = readPointFile(fds[0], reports, o);
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(shownInTime) << describe(o);
    EXPECT_EQ(difference(plainRead(first + rest), {points, stream.text()}), "") << describe(o);
  }
}

// Reading starts where the file is and leaves it at the end, as a read loop
// does.
TEST(ReadPointFile, ReadsFromTheFilePositionToTheEnd) {
  const std::string bytes = "skipped by the caller\n1 2\nbad\n3 4\n5 6";
  const std::size_t start = bytes.find('\n') + 1;
  for (const ReadOptions& o : {linePath(3), chunkPath(2, 7, 3), chunkPath(7, 0)}) {
    const int fd = fileWith(bytes);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(start), SEEK_SET), static_cast<off_t>(start));
    EXPECT_EQ(difference(plainRead(bytes.substr(start)), fastRead(fd, o)), "") << describe(o);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(bytes.size())) << describe(o);
    close(fd);
  }
}

// Counts the reader's flushes, one before each read on the line path and
// one after each chunk on the chunk path, and grows the file at the first:
// a writer that extends the file right after the reader's fstat.
class GrowingFileSink : public SkippedLineSink {
 public:
  GrowingFileSink(int fd, const std::string& growth) : fd_(fd), growth_(growth), reports_(text_) {}

  void skipped(const char* begin, const char* end) override { reports_.skipped(begin, end); }
  void flush() override {
    reports_.flush();
    if (flushes_++ == 0) {
      struct stat st {};
      if (fstat(fd_, &st) != 0 ||
          pwrite(fd_, growth_.data(), growth_.size(), st.st_size) != static_cast<ssize_t>(growth_.size())) {
        ADD_FAILURE() << "the file did not grow";
      }
    }
  }
  std::unique_ptr<Batch> newBatch() override { return reports_.newBatch(); }
  void take(Batch& batch) override { reports_.take(batch); }

  int flushes() const { return flushes_; }
  std::string text() const { return text_.str(); }

 private:
  int fd_;
  std::string growth_;
  std::ostringstream text_;
  SkippedLineReports reports_;
  int flushes_ = 0;
};

// A file that grows past the size fstat gave is read on as a pipe is, in
// reads that grow with a long line: a 16 MiB line after it, which reads
// of a page took four thousand and more of, takes a few dozen.
TEST(ReadPointFile, AFileThatGrowsAfterItsSizeWasTakenIsReadInLargeReads) {
  std::string start;
  for (int i = 0; start.size() < (std::size_t{3} << 20); ++i) start += std::to_string(i % 300) + ".25 7\n";
  const std::string growth = std::string(std::size_t{16} << 20, ' ') + "150 150\njunk\n" + start + "1 2";
  const Reading plain = plainRead(start + growth);
  for (const ReadOptions& o : {ReadOptions{}, linePath(defaultReadBytes), chunkPath(1, 0), chunkPath(7, 0)}) {
    const int fd = fileWith(start);
    GrowingFileSink sink(fd, growth);
    Reading fast;
    fast.points = readPointFile(fd, sink, o);
    fast.skipped = sink.text();
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(start.size() + growth.size())) << describe(o);
    close(fd);
    EXPECT_EQ(difference(plain, fast), "") << describe(o);
    EXPECT_LT(sink.flushes(), 100) << describe(o);
  }
}

// Reads `fd` on `o`, expecting a read to fail with `err` once the reports
// `expected` are out; closes `fd`.
void expectReadToFail(int fd, const ReadOptions& o, int err, const std::string& expected) {
  std::ostringstream skipped;
  SkippedLineReports reports(skipped);
  try {
    readPointFile(fd, reports, o);
    ADD_FAILURE() << "no read failed, " << describe(o);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), err) << describe(o);
  }
  close(fd);
  EXPECT_EQ(skipped.str(), expected) << describe(o) << ": " << firstDifference(skipped.str(), expected);
}

TEST(ReadPointFile, AFailedReadThrowsItsErrno) {
  for (const ReadOptions& o : {linePath(defaultReadBytes), chunkPath(3, 0)}) {
    const int fd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    expectReadToFail(fd, o, EISDIR, "");
  }
}

// Memory whose reading fails part way: `text` in the pages of a file mapped
// one page longer than the file, so that reading the process's own memory
// (/proc/self/mem) at the text gives its bytes and then fails with EIO.
class MemoryEndingInAFault {
 public:
  explicit MemoryEndingInAFault(const std::string& text) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = (text.size() + page - 1) / page * page;
    const int file = memfd_create("text", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, static_cast<off_t>(bytes_)) != 0) {
      throw std::system_error(errno, std::generic_category());
    }
    map_ = mmap(nullptr, bytes_ + page, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close(file);
    if (map_ == MAP_FAILED) throw std::system_error(errno, std::generic_category());
    text_ = static_cast<char*>(map_) + bytes_ - text.size();
    std::memcpy(text_, text.data(), text.size());
    mapped_ = bytes_ + page;
  }
  ~MemoryEndingInAFault() { munmap(map_, mapped_); }

  // A descriptor of /proc/self/mem placed at the text.
  int open() const {
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(text_)), SEEK_SET);
    return fd;
  }

 private:
  void* map_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t mapped_ = 0;
  char* text_ = nullptr;
};

// The reports of the lines read before a failed read are out when its errno
// is thrown, whatever the chunks and threads; the line the failure cut short
// is none.
TEST(ReadPointFile, AFailedReadComesAfterTheReportsOfTheLinesReadBeforeIt) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) {
    text += i % 5 == 0 ? "bad " + std::to_string(i) + "\n" : std::to_string(i) + " 1\n";
  }
  text += "cut short";
  const std::string complete = text.substr(0, text.rfind('\n') + 1);
  const std::string expected = plainRead(complete).skipped;
  ASSERT_NE(expected, "");
  const MemoryEndingInAFault memory(text);
  const ReadOptions paths[] = {linePath(1000), linePath(defaultReadBytes), chunkPath(1, 3000, 1000),
                               chunkPath(3, 8192, 1000), chunkPath(7, 0), chunkPath(16, 7000, 333)};
  for (const ReadOptions& o : paths) expectReadToFail(memory.open(), o, EIO, expected);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANTA_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANTA_SHADOW_MEMORY 1
#endif

// A stream buffer that writes each output straight to a descriptor and
// allocates nothing, so that it works on when memory has run out.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize done = 0; done < n;) {
      const ssize_t w = write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return done;
      done += w;
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

enum class Ending { completed, outOfMemory, otherwise };

// Reads `fd` in a child process whose address space may grow by no more
// than `extraBytes`, the reports going to `reportsFd`.
Ending readInLimitedMemory(int fd, int reportsFd, const ReadOptions& o, std::size_t extraBytes) {
  const pid_t child = fork();
  if (child == 0) {
    DescriptorBuffer buffer(reportsFd);
    std::ostream out(&buffer);
    SkippedLineReports reports(out);
    // Allocations of a page or more are mapped afresh, not taken from what
    // the heap has free, so that the limit bites on each; and threads get
    // small stacks, so that the limit is mostly the reader's.
    mallopt(M_MMAP_THRESHOLD, 4096);
    malloc_trim(0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
    pthread_setattr_default_np(&attr);
    char statm[128] = {};
    const int statmFd = ::open("/proc/self/statm", O_RDONLY);
    if (statmFd < 0 || ::read(statmFd, statm, sizeof statm - 1) <= 0) _exit(10);
    const std::size_t used = std::strtoull(statm, nullptr, 10) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + extraBytes, used + extraBytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    try {
      readPointFile(fd, reports, o);
      _exit(0);
    } catch (const std::bad_alloc&) {
      _exit(1);
    } catch (...) {
      _exit(12);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Ending::otherwise;
  if (WEXITSTATUS(status) == 0) return Ending::completed;
  return WEXITSTATUS(status) == 1 ? Ending::outOfMemory : Ending::otherwise;
}

std::string contentsOf(int fd) {
  std::string s;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return s;
    s.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

// Reads `bytes` on path `o` under ever larger limits from none to enough,
// checking each reading against the plain `expected` reports. Returns what
// went wrong, or "" when every run either completed with all the reports or
// ran out of memory having written only whole reports, those of the first
// lines, and some ran out part way through the reports.
std::string readUnderGrowingLimits(const std::string& bytes, const std::string& expected,
                                   const ReadOptions& o) {
  const int fd = fileWith(bytes);
  int partWay = 0;
  std::string wrong;
  for (std::size_t extra = 0; wrong.empty(); extra += 64 << 10) {
    if (extra > std::size_t{64} << 20) {
      wrong = "never completes";
      break;
    }
    const int reportsFd = memfd_create("reports", MFD_CLOEXEC);
    lseek(fd, 0, SEEK_SET);
    const Ending ending = readInLimitedMemory(fd, reportsFd, o, extra);
    const std::string reports = contentsOf(reportsFd);
    close(reportsFd);
    const std::string limit = "with " + std::to_string(extra) + " bytes more: ";
    if (ending == Ending::otherwise) {
      wrong = limit + "the reading neither completed nor ran out of memory";
    } else if (ending == Ending::completed) {
      if (reports != expected) wrong = limit + "completed with the reports " + firstDifference(reports, expected);
      break;
    } else if (expected.compare(0, reports.size(), reports) != 0 || (!reports.empty() && reports.back() != '\n')) {
      wrong = limit + "ran out of memory with the reports ending " + visible(lastLine(reports));
    } else if (!reports.empty() && reports.size() < expected.size()) {
      ++partWay;
    }
  }
  close(fd);
  if (wrong.empty() && partWay == 0) wrong = "memory never ran out after a report";
  return wrong.empty() ? "" : describe(o) + ", " + wrong;
}

// Memory running out anywhere in reading, from too little to start with
// up to enough: every read either completes with all the reports or throws
// std::bad_alloc having written only whole reports, those of the first
// lines of the file. The file starts with junk alone, so that the points
// after it outgrow the room first reserved and the parse buffers: some
// reads run out part way through the reports. The limits are set in a
// process of its own, freshly started: one forked from this one would
// inherit the free memory, thread stacks and heaps of the tests before.
TEST(ReadPointFile, RunningOutOfMemoryLeavesOnlyTheWholeReportsOfTheFirstLines) {
#ifdef MORVANTA_SHADOW_MEMORY
  GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#endif
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += "not a point, number " + std::to_string(i) + "\n";
  for (int i = 0; i < 50000; ++i) {
    bytes += i % 10 == 0 ? "again not a point, " + std::to_string(i) + "\n"
                         : std::to_string(i) + ".5 " + std::to_string(i % 300) + "\n";
  }
  const std::string expected = plainRead(bytes).skipped;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const ReadOptions& o : {linePath(4096), chunkPath(3, std::size_t{64} << 10, 4096),
                               chunkPath(7, std::size_t{256} << 10)}) {
    EXPECT_EXIT(
        {
          const std::string wrong = readUnderGrowingLimits(bytes, expected, o);
          std::fprintf(stderr, "%s", wrong.c_str());
          _exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
