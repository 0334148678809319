#include "point_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "line_parser.h"

namespace {

// Where the points go. Once the first part of a regular file is read, its
// size predicts how many points the rest holds; the set is reserved for
// them and filled in place, so each point's memory is written once. Points
// past the prediction, and all points of a pipe, go into fixed blocks,
// which never copy what they hold while growing (a doubling vector copies
// at every growth and for a moment holds both copies); the blocks are
// appended to the set at the end.
constexpr std::size_t blockPoints = std::size_t{1} << 16;  // 1 MiB

struct Collected {
  PointSet points;  // filled while it has room
  std::vector<std::unique_ptr<Point[]>> blocks;
  Point* next = nullptr;  // the free place in the last block
  Point* blockEnd = nullptr;
};

std::size_t pointsInBlocks(const Collected& c) {
  if (c.blocks.empty()) return 0;
  return (c.blocks.size() - 1) * blockPoints + static_cast<std::size_t>(c.next - c.blocks.back().get());
}

void addPoint(Collected& c, Point p) {
  if (c.points.size() != c.points.capacity()) {
    c.points.push_back(p);
    return;
  }
  if (c.next == c.blockEnd) {
    c.blocks.emplace_back(new Point[blockPoints]);
    c.next = c.blocks.back().get();
    c.blockEnd = c.next + blockPoints;
  }
  *c.next++ = p;
}

// Moves the blocks' points to the end of the set, with room for `more`
// points after them, releasing each block once it is copied.
void moveBlocksIntoSet(Collected& c, std::size_t more) {
  std::size_t blocked = pointsInBlocks(c);
  c.points.reserve(c.points.size() + blocked + more);
  for (std::unique_ptr<Point[]>& block : c.blocks) {
    const std::size_t n = std::min(blocked, blockPoints);
    c.points.insert(c.points.end(), block.get(), block.get() + n);
    blocked -= n;
    block.reset();
  }
  c.blocks.clear();
  c.next = nullptr;
  c.blockEnd = nullptr;
}

// Asks for the room of a large set to be backed by huge pages where the
// system offers them on request: first writes then fault in 2 MiB at a
// time instead of 4 KiB, and the search's passes over the points miss the
// TLB less. Only a hint; the points are the same either way.
void adviseHugePages(const Point* begin, std::size_t count) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(begin + count) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reserves room for the points that the rest of a file of `fileSize` bytes
// should hold, going by the `readBytes` read so far. The room is only a
// guess: when it cannot be had the points go on into blocks.
void reserveForTheRest(Collected& c, std::uint64_t fileSize, std::uint64_t readBytes) {
  if (readBytes >= fileSize) return;
  const std::uint64_t rest = fileSize - readBytes;
  const double seen = static_cast<double>(c.points.size() + pointsInBlocks(c));
  double more = seen * static_cast<double>(rest) / static_cast<double>(readBytes);
  more += more / 32 + 64;  // lines vary in length
  // A point needs three bytes and a newline.
  more = std::min(more, static_cast<double>(rest / 4 + 1));
  try {
    moveBlocksIntoSet(c, static_cast<std::size_t>(more));
  } catch (const std::bad_alloc&) {
    return;
  }
  adviseHugePages(c.points.data() + c.points.size(), c.points.capacity() - c.points.size());
}

// Skipped-line reports, written in batches: one report per write to an
// unbuffered stderr would cost a system call per bad line. Only whole
// reports are ever pending, so that whatever reaches the stream, even on
// the way out after a failure, is whole. The batch goes out before every
// read, which may block, so a report shows as soon as its line is read.
constexpr std::size_t reportBatchBytes = std::size_t{1} << 16;
constexpr char reportPrefix[] = "Skipped line ";
constexpr std::size_t reportPrefixBytes = sizeof reportPrefix - 1;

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
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length >= reportBatchBytes) {
    // A long line goes out straight from the read buffer: a copy would need
    // as much memory again.
    flushReports(r);
    r.out.write(reportPrefix, reportPrefixBytes);
    r.out.write(begin, static_cast<std::streamsize>(length));
    r.out.put('\n');
    r.out.flush();
    return;
  }
  // The room first: when it cannot be had, nothing of this report is pending.
  r.pending.reserve(r.pending.size() + reportPrefixBytes + length + 1);
  r.pending.append(reportPrefix, reportPrefixBytes);
  r.pending.append(begin, end);
  r.pending.push_back('\n');
  if (r.pending.size() >= reportBatchBytes) flushReports(r);
}

// Reads the lines of text[0, size), each ended by a '\n' or by the end of
// the text. text[0, searchFrom) is known to hold no newline. Returns where
// the unfinished line begins: the end of the text when `last`, else just
// past the last newline.
const char* readLines(const char* text, std::size_t size, std::size_t searchFrom, bool last,
                      Collected& points, Reports& reports) {
  const char* const end = text + size;
  const char* complete = end;
  if (!last) {
    // Only the new bytes: searching a long unfinished line again after every
    // small read would take time in the square of its length.
    const void* lastNewline = memrchr(text + searchFrom, '\n', size - searchFrom);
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

// The read buffer, in pages of its own. It grows by moving its pages
// (mremap), never by copying them, so a long line never needs a second copy
// of itself; a doubling heap buffer held both copies for a moment, which made
// a 300 MB line need over 1.4 GB of address space.
struct ReadBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;

  explicit ReadBuffer(std::size_t bytes) : capacity(roundToPages(bytes)) {
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<char*>(p);
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { munmap(data, capacity); }

  void growTo(std::size_t bytes) {
    bytes = roundToPages(bytes);
    if (bytes <= capacity) return;
    void* p = mremap(data, capacity, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<char*>(p);
    capacity = bytes;
  }

  static std::size_t roundToPages(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    return (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
  }
};

// The room to read into next, past the `used` bytes of an unfinished line
// at the front: at least half of `readBytes`. A long line makes the buffer
// grow by half, not double, and a regular file's size caps the growth at
// what the rest of the file can hold.
// `unread` is what a regular file holds past the bytes read so far, or
// nullptr for a file of unknown size.
void makeRoom(ReadBuffer& buf, std::size_t used, std::size_t readBytes,
              const std::uint64_t* unread) {
  const std::size_t wanted = std::max<std::size_t>(readBytes / 2, 1);
  if (buf.capacity - used >= wanted) return;
  std::size_t room = std::max(wanted, used / 2);
  // One byte more than the file holds lets the read see its end.
  if (unread != nullptr && *unread < room) room = static_cast<std::size_t>(*unread) + 1;
  buf.growTo(used + room);
}

void readFile(int fd, std::size_t readBytes, std::uint64_t fileSize, Collected& points,
              Reports& reports) {
  std::uint64_t lineBytes = 0;  // bytes of the lines read so far
  std::uint64_t bytesRead = 0;
  bool reserved = fileSize == 0;  // the points' room is reserved once, for a regular file
  ReadBuffer buf(readBytes);
  std::size_t used = 0;  // bytes of an unfinished line at the front of buf
  for (;;) {
    const std::uint64_t unread = fileSize > bytesRead ? fileSize - bytesRead : 0;
    makeRoom(buf, used, readBytes, fileSize != 0 ? &unread : nullptr);
    flushReports(reports);
    const std::size_t n = readSome(fd, buf.data + used, std::min(buf.capacity - used, readBytes));
    bytesRead += n;
    const std::size_t size = used + n;
    // A last line without a newline is still a line; a file ending in a
    // newline has no empty line after it.
    const char* const rest = readLines(buf.data, size, used, n == 0, points, reports);
    lineBytes += static_cast<std::size_t>(rest - buf.data);
    if (!reserved && lineBytes != 0) {
      reserveForTheRest(points, fileSize, lineBytes);
      reserved = true;
    }
    used = static_cast<std::size_t>(buf.data + size - rest);
    if (n == 0) return;
    if (rest != buf.data) std::memmove(buf.data, rest, used);
  }
}

}  // namespace

PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes) {
  if (readBytes == 0) readBytes = 1;
  struct stat st {};
  const std::uint64_t fileSize =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  Collected points;
  Reports reports{skipped, {}};
  try {
    readFile(fd, readBytes, fileSize, points, reports);
  } catch (...) {
    // The lines before a failure were reported by the plain reader too.
    flushReports(reports);
    throw;
  }
  flushReports(reports);
  moveBlocksIntoSet(points, 0);
  return std::move(points.points);
}
