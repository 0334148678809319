#include "read/point_reader.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "threads/cpu_count.h"
#include "read/line_parser.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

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

void addPoints(Collected& c, const Point* p, std::size_t n) {
  const std::size_t inSet = std::min(n, c.points.capacity() - c.points.size());
  c.points.insert(c.points.end(), p, p + inSet);
  for (p += inSet, n -= inSet; n != 0;) {
    if (c.next == c.blockEnd) {
      c.blocks.emplace_back(new Point[blockPoints]);
      c.next = c.blocks.back().get();
      c.blockEnd = c.next + blockPoints;
    }
    const std::size_t k = std::min(n, static_cast<std::size_t>(c.blockEnd - c.next));
    c.next = std::copy(p, p + k, c.next);
    p += k;
    n -= k;
  }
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
// should hold, going by the `readBytes` read so far, whose points are those
// collected and `pending` more still to be added. The room is only a guess:
// when it cannot be had the points go on into blocks.
void reserveForTheRest(Collected& c, std::uint64_t fileSize, std::uint64_t readBytes,
                       std::size_t pending) {
  if (readBytes >= fileSize) return;
  const std::uint64_t rest = fileSize - readBytes;
  const double seen = static_cast<double>(c.points.size() + pointsInBlocks(c) + pending);
  double more = seen * static_cast<double>(rest) / static_cast<double>(readBytes);
  more += more / 32 + 64;  // lines vary in length
  // A point needs three bytes and a newline.
  more = std::min(more, static_cast<double>(rest / 4 + 1));
  try {
    moveBlocksIntoSet(c, pending + static_cast<std::size_t>(more));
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

// A line of reportBatchBytes or more is reported straight from the read
// buffer: a copy would need as much memory again.
bool isLongReport(const char* begin, const char* end) {
  return static_cast<std::size_t>(end - begin) >= reportBatchBytes;
}

void writeLongReport(std::ostream& out, const char* begin, const char* end) {
  out.write(reportPrefix, reportPrefixBytes);
  out.write(begin, end - begin);
  out.put('\n');
}

void appendReport(std::string& text, const char* begin, const char* end) {
  // The room first: when it cannot be had, nothing of this report is in.
  text.reserve(text.size() + reportPrefixBytes + static_cast<std::size_t>(end - begin) + 1);
  text.append(reportPrefix, reportPrefixBytes);
  text.append(begin, end);
  text.push_back('\n');
}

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
  if (isLongReport(begin, end)) {
    flushReports(r);
    writeLongReport(r.out, begin, end);
    r.out.flush();
    return;
  }
  appendReport(r.pending, begin, end);
  if (r.pending.size() >= reportBatchBytes) flushReports(r);
}

// Parses the lines from `line` to `end`, each ended by a '\n' or by `end`,
// handing each point to sink.point and each line that is none to sink.bad.
template <class Sink>
void parseLines(const char* line, const char* end, Sink& sink) {
  while (line != end) {
    Point p;
    const char* stop = line;
    const bool parsed = parseLeadingPoint(stop, end, p);
    // The parse stops at or before the newline, mostly right on it.
    const char* lineEnd = stop;
    if (lineEnd != end && *lineEnd != '\n') {
      const void* nl = std::memchr(lineEnd, '\n', static_cast<std::size_t>(end - lineEnd));
      lineEnd = nl != nullptr ? static_cast<const char*>(nl) : end;
    }
    if (parsed) {
      sink.point(p);
    } else {
      sink.bad(line, lineEnd);
    }
    line = lineEnd == end ? end : lineEnd + 1;
  }
}

// Where the complete lines of text[0, size) end: the end of the text when
// `last`, else just past the last newline, or `text` when it has none.
// text[0, searchFrom) is known to hold no newline: searching a long
// unfinished line again after every small read would take time in the
// square of its length.
const char* completeLinesEnd(const char* text, std::size_t size, std::size_t searchFrom,
                             bool last) {
  if (last) return text + size;
  const void* lastNewline = memrchr(text + searchFrom, '\n', size - searchFrom);
  return lastNewline != nullptr ? static_cast<const char*>(lastNewline) + 1 : text;
}

struct CollectingSink {
  Collected& points;
  Reports& reports;
  void point(Point p) { addPoint(points, p); }
  void bad(const char* begin, const char* end) { report(reports, begin, end); }
};

// One read(), retried when interrupted. Returns the bytes read, 0 at end of
// file; -1 with errno set when it fails.
ssize_t readOnce(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t preadOnce(int fd, char* buf, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buf, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::size_t readSome(int fd, char* buf, std::size_t size) {
  const ssize_t n = readOnce(fd, buf, size);
  if (n < 0) throw std::system_error(errno, std::generic_category());
  return static_cast<std::size_t>(n);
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

// Makes room of at least `wanted` bytes to read into next, past the `used`
// bytes of an unfinished line at the front. A long line makes the buffer
// grow by half, not double, and a regular file's size caps the growth at
// what the rest of the file can hold.
// `unread` is what a regular file holds past the bytes read so far, or
// nullptr for a file of unknown size.
void makeRoom(ReadBuffer& buf, std::size_t used, std::size_t wanted, const std::uint64_t* unread) {
  if (buf.capacity - used >= wanted) return;
  std::size_t room = std::max(wanted, used / 2);
  // One byte more than the file holds lets the read see its end.
  if (unread != nullptr && *unread < room) room = static_cast<std::size_t>(*unread) + 1;
  buf.growTo(used + room);
}

// What a regular file holds past `bytesRead`; nullptr for a file of unknown
// size (fileSize 0).
const std::uint64_t* unreadOf(std::uint64_t fileSize, std::uint64_t bytesRead, std::uint64_t& unread) {
  unread = fileSize > bytesRead ? fileSize - bytesRead : 0;
  return fileSize != 0 ? &unread : nullptr;
}

// The line path: one read at a time, its lines parsed as it comes.
void readFile(int fd, std::size_t readBytes, std::uint64_t fileSize, Collected& points,
              Reports& reports) {
  std::uint64_t lineBytes = 0;  // bytes of the lines read so far
  std::uint64_t bytesRead = 0;
  bool reserved = fileSize == 0;  // the points' room is reserved once, for a regular file
  ReadBuffer buf(readBytes);
  std::size_t used = 0;  // bytes of an unfinished line at the front of buf
  CollectingSink sink{points, reports};
  for (;;) {
    std::uint64_t unread;
    makeRoom(buf, used, std::max<std::size_t>(readBytes / 2, 1), unreadOf(fileSize, bytesRead, unread));
    flushReports(reports);
    const std::size_t n = readSome(fd, buf.data + used, std::min(buf.capacity - used, readBytes));
    bytesRead += n;
    const std::size_t size = used + n;
    // A last line without a newline is still a line; a file ending in a
    // newline has no empty line after it.
    const char* const rest = completeLinesEnd(buf.data, size, used, n == 0);
    parseLines(buf.data, rest, sink);
    lineBytes += static_cast<std::size_t>(rest - buf.data);
    if (!reserved && lineBytes != 0) {
      reserveForTheRest(points, fileSize, lineBytes, 0);
      reserved = true;
    }
    used = static_cast<std::size_t>(buf.data + size - rest);
    if (n == 0) return;
    if (rest != buf.data) std::memmove(buf.data, rest, used);
  }
}

// The block path. Each block is read by all threads at once, each a slice
// of it at its own offset (pread), where the file can be positioned; else
// by the calling thread, one read after another. The block's complete lines
// are cut at newlines into pieces, which the threads parse as they come
// free, each piece into its own points and report text. Then the reports go
// out in file order, before the next block is read. A block's points are
// added to the set while the threads parse the next block (on 15 threads
// copying the 10 million points of a 178 MB file took one thread 70 ms, the
// others parsed them in 90).
//
// A file is read in about 16 blocks, of 256 KiB to 4 MiB: the first
// block's parse and the last one's copy have nothing to overlap, so a file
// of one block would run them alone (an 8 MiB file took 27 ms on 15
// threads in one block, 5.9 in blocks of 512 KiB); and a block, its points
// and those of the block before stay in the CPU's last-level cache (on 15
// threads the 10 million point file took 90 to 100 ms in blocks of 2 to 4
// MiB, 100 to 120 in blocks of 15). Each block is cut into four pieces a
// thread, so that a thread slowed by other work holds up little of it.
constexpr std::size_t leastBlockBytes = std::size_t{256} << 10;
constexpr std::size_t mostBlockBytes = std::size_t{4} << 20;
constexpr int piecesPerThread = 4;

std::size_t blockBytesFor(std::uint64_t fileSize) {
  if (fileSize == 0) return mostBlockBytes;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(fileSize / 16, leastBlockBytes, mostBlockBytes));
}

// A report of a long line, written from the read buffer: it goes before the
// byte `at` of the piece's report text.
struct LongReport {
  std::size_t at;
  const char* begin;
  const char* end;
};

struct Piece {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<Point> points;
  std::string reports;  // whole reports only
  std::vector<LongReport> longReports;
  std::exception_ptr failure;  // what stopped the parse, after the lines above

  void point(Point p) { points.push_back(p); }
  void bad(const char* lineBegin, const char* lineEnd) {
    if (isLongReport(lineBegin, lineEnd)) {
      longReports.push_back({reports.size(), lineBegin, lineEnd});
    } else {
      appendReport(reports, lineBegin, lineEnd);
    }
  }

  void parse() {
    points.clear();
    reports.clear();
    longReports.clear();
    failure = nullptr;
    try {
      parseLines(begin, end, *this);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void writeReports(std::ostream& out) const {
    std::size_t from = 0;
    for (const LongReport& r : longReports) {
      out.write(reports.data() + from, static_cast<std::streamsize>(r.at - from));
      writeLongReport(out, r.begin, r.end);
      from = r.at;
    }
    out.write(reports.data() + from, static_cast<std::streamsize>(reports.size() - from));
  }
};

// How one thread's slice of a block was read.
struct Slice {
  std::size_t asked = 0;
  std::size_t got = 0;
  int error = 0;     // errno of the read that failed
  bool end = false;  // a read found the end of the file
};

// Reads buf[0, size) with reads of at most `readBytes`, from `offset` when
// it is not negative, else from where the file is.
Slice readSlice(int fd, char* buf, std::size_t size, std::size_t readBytes, off_t offset) {
  Slice s;
  s.asked = size;
  while (s.got != size) {
    const std::size_t ask = std::min(size - s.got, readBytes);
    const ssize_t n = offset >= 0 ? preadOnce(fd, buf + s.got, ask, offset + static_cast<off_t>(s.got))
                                  : readOnce(fd, buf + s.got, ask);
    if (n < 0) {
      s.error = errno;
      break;
    }
    if (n == 0) {
      s.end = true;
      break;
    }
    s.got += static_cast<std::size_t>(n);
  }
  return s;
}

class BlockReader {
 public:
  BlockReader(int fd, const ReadOptions& options, int threads, std::uint64_t fileSize,
              Collected& points, std::ostream& out)
      : fd_(fd),
        readBytes_(options.readBytes),
        fileSize_(fileSize),
        pool_(threads),
        blockBytes_(options.blockBytes != 0 ? options.blockBytes : blockBytesFor(fileSize)),
        buf_(blockBytes_),
        slices_(static_cast<std::size_t>(pool_.size())),
        points_(points),
        out_(out) {
    const std::size_t pieces = pool_.size() == 1 ? 1 : static_cast<std::size_t>(pool_.size()) * piecesPerThread;
    for (std::vector<Piece>& generation : pieces_) generation.resize(pieces);
    offset_ = lseek(fd, 0, SEEK_CUR);
  }

  void read();

 private:
  std::size_t readBlock(int& error, bool& end);
  void cutIntoPieces(const char* begin, const char* end, std::vector<Piece>& pieces);
  void parsePieces(std::vector<Piece>& pieces, std::vector<Piece>* previous);
  void addPoints(const std::vector<Piece>& pieces);
  void writeReports(const std::vector<Piece>& pieces);

  const int fd_;
  const std::size_t readBytes_;
  const std::uint64_t fileSize_;
  ThreadPool pool_;
  const std::size_t blockBytes_;
  ReadBuffer buf_;
  std::vector<Slice> slices_;
  std::vector<Piece> pieces_[2];  // a block's and the one before it
  std::atomic<std::size_t> nextPiece_{0};
  Collected& points_;
  std::ostream& out_;
  off_t offset_;  // where the next block starts, for pread; -1 where the file has no position
  std::uint64_t bytesRead_ = 0;
  std::size_t used_ = 0;  // bytes of an unfinished line at the front of buf_
};

// Reads the next block into buf_ past the unfinished line; returns the bytes
// read before the first read that failed (its errno in `error`) or found
// the end of the file (`end`), up to which the block holds the file.
std::size_t BlockReader::readBlock(int& error, bool& end) {
  std::uint64_t unread;
  makeRoom(buf_, used_, blockBytes_, unreadOf(fileSize_, bytesRead_, unread));
  // A long unfinished line is read on by half its length, as the buffer
  // grows.
  const std::size_t bytes = std::min(buf_.capacity - used_, std::max(blockBytes_, used_ / 2));
  char* const room = buf_.data + used_;
  const std::size_t threads = slices_.size();
  slices_.assign(threads, Slice{});
  if (offset_ < 0) {
    slices_[0] = readSlice(fd_, room, bytes, readBytes_, -1);
  } else {
    pool_.run([&](int j) {
      const std::size_t from = bytes * static_cast<std::size_t>(j) / threads;
      const std::size_t to = bytes * static_cast<std::size_t>(j + 1) / threads;
      slices_[static_cast<std::size_t>(j)] =
          readSlice(fd_, room + from, to - from, readBytes_, offset_ + static_cast<off_t>(from));
    });
  }
  std::size_t n = 0;
  error = 0;
  end = false;
  for (const Slice& s : slices_) {
    n += s.got;
    if (s.got != s.asked) {
      error = s.error;
      end = s.end;
      break;
    }
  }
  if (offset_ >= 0) offset_ += static_cast<off_t>(n);
  bytesRead_ += n;
  return n;
}

// Cuts [begin, end), whole lines, into pieces of about equal length, each
// ending just past a newline (the last at `end`); some may be empty.
void BlockReader::cutIntoPieces(const char* begin, const char* end, std::vector<Piece>& pieces) {
  const std::size_t bytes = static_cast<std::size_t>(end - begin);
  const char* from = begin;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const char* to = end;
    if (i + 1 != pieces.size()) {
      to = std::max(from, begin + bytes * (i + 1) / pieces.size());
      if (to != begin && to[-1] != '\n') {
        const void* nl = std::memchr(to, '\n', static_cast<std::size_t>(end - to));
        to = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
      }
    }
    pieces[i].begin = from;
    pieces[i].end = to;
    from = to;
  }
}

// Parses the pieces on every thread; the calling thread first adds the
// points of the `previous` block to the set.
void BlockReader::parsePieces(std::vector<Piece>& pieces, std::vector<Piece>* previous) {
  nextPiece_.store(0, std::memory_order_relaxed);
  pool_.run([&](int j) {
    if (j == 0 && previous != nullptr) addPoints(*previous);
    for (;;) {
      const std::size_t i = nextPiece_.fetch_add(1, std::memory_order_relaxed);
      if (i >= pieces.size()) return;
      pieces[i].parse();
    }
  });
}

void BlockReader::addPoints(const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) internal::addPoints(points_, p.points.data(), p.points.size());
}

// Writes the pieces' reports in order. A piece that failed had its whole
// reports up to the failure; its failure is rethrown after them.
void BlockReader::writeReports(const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) {
    p.writeReports(out_);
    if (p.failure) {
      out_.flush();
      std::rethrow_exception(p.failure);
    }
  }
  out_.flush();
}

void BlockReader::read() {
  std::uint64_t lineBytes = 0;  // bytes of the lines read so far
  bool reserved = fileSize_ == 0;
  std::vector<Piece>* previous = nullptr;  // parsed, its points not yet in the set
  for (int block = 0;; ++block) {
    int error;
    bool end;
    const std::size_t n = readBlock(error, end);
    const std::size_t size = used_ + n;
    const bool last = end && error == 0;
    const char* const rest = completeLinesEnd(buf_.data, size, used_, last);
    std::vector<Piece>& pieces = pieces_[block % 2];
    cutIntoPieces(buf_.data, rest, pieces);
    parsePieces(pieces, previous);
    previous = &pieces;
    lineBytes += static_cast<std::size_t>(rest - buf_.data);
    if (!reserved && lineBytes != 0) {
      std::size_t pending = 0;
      for (const Piece& p : pieces) pending += p.points.size();
      reserveForTheRest(points_, fileSize_, lineBytes, pending);
      reserved = true;
    }
    writeReports(pieces);
    if (error != 0) throw std::system_error(error, std::generic_category());
    if (last) break;
    used_ = static_cast<std::size_t>(buf_.data + size - rest);
    if (rest != buf_.data) std::memmove(buf_.data, rest, used_);
  }
  addPoints(*previous);
  // Where a read loop would have left the file.
  if (offset_ >= 0) lseek(fd_, offset_, SEEK_SET);
}

// The block path spends address space of its own: a stack for each thread
// (8 MiB by default) and its blocks. Under an address-space limit (ulimit
// -v) that room is left to the points and long lines: the line path reads
// a file in the least.
bool addressSpaceIsLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The threads of the block path for a file of `fileSize` bytes (0 when it
// is no regular file), or 0 where the line path reads it.
int blockThreads(const ReadOptions& options, std::uint64_t fileSize) {
  if (options.path == ReadOptions::Path::lines) return 0;
  const bool automatic = options.path == ReadOptions::Path::automatic;
  if (automatic && (fileSize < parallelReadMinBytes || addressSpaceIsLimited())) return 0;
  const int threads = options.threads > 0 ? options.threads : usableCpus();
  return automatic && threads < 2 ? 0 : threads;
}

}  // namespace

PointSet readPointFile(int fd, std::ostream& skipped, const ReadOptions& options) {
  ReadOptions o = options;
  if (o.readBytes == 0) o.readBytes = 1;
  struct stat st {};
  const std::uint64_t fileSize =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  Collected points;
  if (const int threads = blockThreads(o, fileSize)) {
    std::unique_ptr<BlockReader> reader;
    try {
      reader.reset(new BlockReader(fd, o, threads, fileSize, points, skipped));
    } catch (const std::bad_alloc&) {
      // No room for the blocks: the line path reads in less.
    }
    if (reader != nullptr) {
      reader->read();
      moveBlocksIntoSet(points, 0);
      return std::move(points.points);
    }
  }
  Reports reports{skipped, {}};
  try {
    readFile(fd, o.readBytes, fileSize, points, reports);
  } catch (...) {
    // The lines before a failure were reported by the plain reader too.
    flushReports(reports);
    throw;
  }
  flushReports(reports);
  moveBlocksIntoSet(points, 0);
  return std::move(points.points);
}

PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes) {
  ReadOptions options;
  options.readBytes = readBytes;
  return readPointFile(fd, skipped, options);
}

}  // namespace morvanta_pso::internal
