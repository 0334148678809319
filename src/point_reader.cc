#include "point_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "line_parser.h"

namespace {

// Points gathered in fixed blocks, so that growing never copies what was
// read and never holds twice the points, as a doubling vector would; the
// blocks are joined once at the end into an exactly sized set.
constexpr std::size_t blockPoints = std::size_t{1} << 16;  // 1 MiB

struct PointBlocks {
  std::vector<PointSet> blocks;
  std::size_t count = 0;
};

void addPoint(PointBlocks& b, Point p) {
  if (b.blocks.empty() || b.blocks.back().size() == blockPoints) {
    b.blocks.emplace_back();
    b.blocks.back().reserve(blockPoints);
  }
  b.blocks.back().push_back(p);
  ++b.count;
}

// Copies the blocks into one set, releasing each block once it is copied.
PointSet joinBlocks(PointBlocks& b) {
  PointSet points;
  points.reserve(b.count);
  for (PointSet& block : b.blocks) {
    points.insert(points.end(), block.begin(), block.end());
    PointSet().swap(block);
  }
  return points;
}

// Skipped-line reports, written in batches: one report per write to an
// unbuffered stderr would cost a system call per bad line.
constexpr std::size_t reportBatchBytes = std::size_t{1} << 16;

struct Reports {
  std::ostream& out;
  std::string pending;
};

void flushReports(Reports& r) {
  if (r.pending.empty()) return;
  r.out.write(r.pending.data(), static_cast<std::streamsize>(r.pending.size()));
  r.out.flush();
  r.pending.clear();
}

void report(Reports& r, const char* begin, const char* end) {
  r.pending.append("Skipped line ");
  r.pending.append(begin, end);
  r.pending.push_back('\n');
  if (r.pending.size() >= reportBatchBytes) flushReports(r);
}

// The buffer holds this many initialised bytes after the data, so the line
// parse may scan eight bytes at a time up to the last line's end.
constexpr std::size_t padding = 8;

void readLine(const char* begin, const char* end, PointBlocks& points, Reports& reports) {
  Point p;
  if (parsePointLine(begin, end, end + padding, p)) {
    addPoint(points, p);
  } else {
    report(reports, begin, end);
  }
}

// One read(), retried when interrupted. Returns the bytes read, 0 at end of
// file.
std::size_t readSome(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

void readLines(int fd, std::size_t readBytes, PointBlocks& points, Reports& reports) {
  std::size_t capacity = readBytes;
  std::unique_ptr<char[]> buf(new char[capacity + padding]);
  std::size_t used = 0;  // bytes of an unfinished line at the front of buf
  for (;;) {
    // Keep every read at least half a buffer long, growing for long lines.
    if (capacity - used < capacity / 2 || used == capacity) {
      std::unique_ptr<char[]> bigger(new char[capacity * 2 + padding]);
      std::memcpy(bigger.get(), buf.get(), used);
      buf = std::move(bigger);
      capacity *= 2;
    }
    const std::size_t n = readSome(fd, buf.get() + used, capacity - used);
    if (n == 0) break;
    std::memset(buf.get() + used + n, 0, padding);
    const char* line = buf.get();
    const char* const end = buf.get() + used + n;
    // Only the new bytes can hold the newline that ends the unfinished line.
    const char* from = buf.get() + used;
    while (const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
      const char* const lineEnd = static_cast<const char*>(nl);
      readLine(line, lineEnd, points, reports);
      line = lineEnd + 1;
      from = line;
    }
    used = static_cast<std::size_t>(end - line);
    if (line != buf.get()) std::memmove(buf.get(), line, used);
  }
  // A last line without a newline is still a line; a file ending in a
  // newline has no empty line after it.
  std::memset(buf.get() + used, 0, padding);
  if (used != 0) readLine(buf.get(), buf.get() + used, points, reports);
}

}  // namespace

PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes) {
  if (readBytes == 0) readBytes = 1;
  PointBlocks points;
  Reports reports{skipped, {}};
  try {
    readLines(fd, readBytes, points, reports);
  } catch (...) {
    // The lines before a failure were reported by the plain reader too.
    flushReports(reports);
    throw;
  }
  flushReports(reports);
  return joinBlocks(points);
}
