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
  std::vector<std::unique_ptr<Point[]>> blocks;
  Point* next = nullptr;  // the free place in the last block
  Point* blockEnd = nullptr;
};

void addPoint(PointBlocks& b, Point p) {
  if (b.next == b.blockEnd) {
    b.blocks.emplace_back(new Point[blockPoints]);
    b.next = b.blocks.back().get();
    b.blockEnd = b.next + blockPoints;
  }
  *b.next++ = p;
}

// Copies the blocks into one set, releasing each block once it is copied.
PointSet joinBlocks(PointBlocks& b) {
  PointSet points;
  if (b.blocks.empty()) return points;
  const std::size_t inLast = static_cast<std::size_t>(b.next - b.blocks.back().get());
  points.reserve((b.blocks.size() - 1) * blockPoints + inLast);
  for (std::unique_ptr<Point[]>& block : b.blocks) {
    const std::size_t n = &block == &b.blocks.back() ? inLast : blockPoints;
    points.insert(points.end(), block.get(), block.get() + n);
    block.reset();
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

// Reads the lines of text[0, size), each ended by a '\n' or by the end of
// the text. Returns where the unfinished line begins: the end of the text
// when `last`, else just past the last newline.
const char* readLines(const char* text, std::size_t size, bool last, PointBlocks& points,
                      Reports& reports) {
  const char* const end = text + size;
  const char* complete = end;
  if (!last) {
    const void* lastNewline = memrchr(text, '\n', size);
    if (lastNewline == nullptr) return text;
    complete = static_cast<const char*>(lastNewline) + 1;
  }
  const char* line = text;
  while (line != complete) {
    Point p;
    const char* stop = line;
    const bool parsed = parseLeadingPoint(stop, complete, p);
    // The parse stops at or before the newline, mostly right on it.
    const char* lineEnd = stop;
    if (lineEnd != complete && *lineEnd != '\n') {
      const void* nl = std::memchr(lineEnd, '\n', static_cast<std::size_t>(complete - lineEnd));
      lineEnd = nl != nullptr ? static_cast<const char*>(nl) : complete;
    }
    if (parsed) {
      addPoint(points, p);
    } else {
      report(reports, line, lineEnd);
    }
    line = lineEnd == complete ? complete : lineEnd + 1;
  }
  return complete;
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

void readFile(int fd, std::size_t readBytes, PointBlocks& points, Reports& reports) {
  std::size_t capacity = readBytes;
  std::unique_ptr<char[]> buf(new char[capacity]);
  std::size_t used = 0;  // bytes of an unfinished line at the front of buf
  for (;;) {
    // Keep every read at least half a buffer long, growing for long lines.
    if (capacity - used < capacity / 2 || used == capacity) {
      std::unique_ptr<char[]> bigger(new char[capacity * 2]);
      std::memcpy(bigger.get(), buf.get(), used);
      buf = std::move(bigger);
      capacity *= 2;
    }
    const std::size_t n = readSome(fd, buf.get() + used, capacity - used);
    const std::size_t size = used + n;
    // A last line without a newline is still a line; a file ending in a
    // newline has no empty line after it.
    const char* const rest = readLines(buf.get(), size, n == 0, points, reports);
    used = static_cast<std::size_t>(buf.get() + size - rest);
    if (n == 0) return;
    if (rest != buf.get()) std::memmove(buf.get(), rest, used);
  }
}

}  // namespace

PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes) {
  if (readBytes == 0) readBytes = 1;
  PointBlocks points;
  Reports reports{skipped, {}};
  try {
    readFile(fd, readBytes, points, reports);
  } catch (...) {
    // The lines before a failure were reported by the plain reader too.
    flushReports(reports);
    throw;
  }
  flushReports(reports);
  return joinBlocks(points);
}
