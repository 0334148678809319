#include "read/chunk_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "read/point_lines.h"
#include "read/read_buffer.h"
#include "threads/populate_pages.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// Each chunk is read by all threads at once, each a slice of it at its own
// offset (pread), where the file can be positioned and its size is known;
// else by the calling thread, one read after another. The chunk's complete
// lines are cut at newlines into shares, which the threads parse as they
// come free, each share into its own points and batch of skipped lines.
// Then the skipped lines go to the sink in file order, before the next
// chunk is read. A chunk's points are added to the set while the threads
// parse the next chunk: one thread's copy takes about as long as the
// others' parse.
//
// A file is read in about 16 chunks, of 256 KiB to 4 MiB: the first
// chunk's parse and the last one's copy have nothing to overlap, so a file
// of one chunk would run them alone; and a chunk, its points and those of
// the chunk before stay in the CPU's last-level cache. Each chunk is cut
// into four shares a thread, so that a thread slowed by other work holds up
// little of it. (bench/point_reader_perftest measures the sizes.)
constexpr std::size_t leastChunkBytes = std::size_t{256} << 10;
constexpr std::size_t mostChunkBytes = std::size_t{4} << 20;
constexpr int sharesPerThread = 4;

std::size_t chunkBytesFor(std::uint64_t fileSize) {
  if (fileSize == 0) return mostChunkBytes;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(fileSize / 16, leastChunkBytes, mostChunkBytes));
}

// Where one thread puts what it parses. The points go into a vector on
// the thread's own stack while it parses: the shares lie side by side, and
// vectors growing in place there would have the threads fight over the
// cache lines between them.
struct ShareParse {
  std::vector<Point> points;
  SkippedLineSink::Batch& skippedLines;

  void point(Point p) { points.push_back(p); }
  void skipped(const char* begin, const char* end) { skippedLines.skipped(begin, end); }
};

// The share of a chunk that one thread parses at a time.
struct Share {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<Point> points;
  std::unique_ptr<SkippedLineSink::Batch> skippedLines;
  std::exception_ptr failure;  // what stopped the parse, after the lines above

  void parse() {
    ShareParse parse{std::move(points), *skippedLines};
    parse.points.clear();
    failure = nullptr;
    try {
      parsePointLines(begin, end, parse);
    } catch (...) {
      failure = std::current_exception();
    }
    points = std::move(parse.points);
  }
};

class ChunkReader {
 public:
  ChunkReader(int fd, const ReadOptions& options, int threads, std::uint64_t statSize,
              PointCollector& points, SkippedLineSink& skipped)
      : fd_(fd),
        readBytes_(options.readBytes),
        statSize_(statSize),
        pool_(threads),
        chunkBytes_(options.chunkBytes != 0 ? options.chunkBytes : chunkBytesFor(statSize)),
        buf_(chunkBytes_),
        slices_(static_cast<std::size_t>(pool_.size())),
        points_(points),
        skipped_(skipped) {
    const std::size_t shares = pool_.size() == 1 ? 1 : static_cast<std::size_t>(pool_.size()) * sharesPerThread;
    for (std::vector<Share>& generation : shares_) {
      generation.resize(shares);
      for (Share& s : generation) s.skippedLines = skipped_.newBatch();
    }
    offset_ = lseek(fd, 0, SEEK_CUR);
  }

  void read();

 private:
  std::size_t readChunk(int& error, bool& end);
  void cutIntoShares(const char* begin, const char* end, std::vector<Share>& shares);
  void parseShares(std::vector<Share>& shares, std::vector<Share>* previous);
  void addPoints(const std::vector<Share>& shares);
  void handOnSkippedLines(std::vector<Share>& shares);

  const int fd_;
  const std::size_t readBytes_;
  const std::uint64_t statSize_;
  ThreadPool pool_;
  const std::size_t chunkBytes_;
  ReadBuffer buf_;
  std::vector<Slice> slices_;
  std::vector<Share> shares_[2];  // a chunk's and the one before it
  std::atomic<std::size_t> nextShare_{0};
  PointCollector& points_;
  SkippedLineSink& skipped_;
  off_t offset_;  // where the next chunk starts, for pread; -1 where the file has no position
  std::uint64_t bytesRead_ = 0;
  std::size_t used_ = 0;  // bytes of an unfinished line at the front of buf_
};

// Reads the next chunk into buf_ past the unfinished line; returns the bytes
// read before the first read that failed (its errno in `error`) or found
// the end of the file (`end`), up to which the chunk holds the file.
std::size_t ChunkReader::readChunk(int& error, bool& end) {
  const Unread unread = unreadOf(statSize_, bytesRead_);
  makeRoom(buf_, used_, chunkBytes_, unread);
  // A long unfinished line is read on by half its length, as the buffer
  // grows.
  const std::size_t bytes = std::min(buf_.capacity() - used_, std::max(chunkBytes_, used_ / 2));
  char* const room = buf_.data() + used_;
  const std::size_t threads = slices_.size();
  slices_.assign(threads, Slice{});
  // Past the size fstat gave, a file that grew is read on as a pipe is: the
  // slices of the threads would each be cut to the byte after that size,
  // and a long line past it read a page at a time, all threads meeting
  // twice a page.
  if (offset_ < 0 || !unread.known) {
    slices_[0] = readSlice(fd_, room, bytes, readBytes_, offset_);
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

// Cuts [begin, end), whole lines, into shares of about equal length, each
// ending just past a newline (the last at `end`); some may be empty.
void ChunkReader::cutIntoShares(const char* begin, const char* end, std::vector<Share>& shares) {
  const std::size_t bytes = static_cast<std::size_t>(end - begin);
  const char* from = begin;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const char* to = end;
    if (i + 1 != shares.size()) {
      to = std::max(from, begin + bytes * (i + 1) / shares.size());
      if (to != begin && to[-1] != '\n') {
        const void* nl = std::memchr(to, '\n', static_cast<std::size_t>(end - to));
        to = nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
      }
    }
    shares[i].begin = from;
    shares[i].end = to;
    from = to;
  }
}

// Parses the shares on every thread; the calling thread first adds the
// points of the `previous` chunk to the set.
void ChunkReader::parseShares(std::vector<Share>& shares, std::vector<Share>* previous) {
  nextShare_.store(0, std::memory_order_relaxed);
  pool_.run([&](int j) {
    if (j == 0 && previous != nullptr) addPoints(*previous);
    for (;;) {
      const std::size_t i = nextShare_.fetch_add(1, std::memory_order_relaxed);
      if (i >= shares.size()) return;
      shares[i].parse();
    }
  });
}

void ChunkReader::addPoints(const std::vector<Share>& shares) {
  for (const Share& s : shares) points_.add(s.points.data(), s.points.size());
}

// Hands the shares' skipped lines to the sink in order. A share that failed
// had its lines up to the failure; its failure is rethrown after them.
void ChunkReader::handOnSkippedLines(std::vector<Share>& shares) {
  for (Share& s : shares) {
    skipped_.take(*s.skippedLines);
    if (s.failure) {
      skipped_.flush();
      std::rethrow_exception(s.failure);
    }
  }
  skipped_.flush();
}

void ChunkReader::read() {
  std::uint64_t lineBytes = 0;  // bytes of the lines read so far
  bool reserved = statSize_ == 0;
  std::vector<Share>* previous = nullptr;  // parsed, its points not yet in the set
  for (int chunk = 0;; ++chunk) {
    int error;
    bool end;
    const std::size_t n = readChunk(error, end);
    const std::size_t size = used_ + n;
    const bool last = end && error == 0;
    const char* const rest = completeLinesEnd(buf_.data(), size, used_, last);
    std::vector<Share>& shares = shares_[chunk % 2];
    cutIntoShares(buf_.data(), rest, shares);
    parseShares(shares, previous);
    previous = &shares;
    lineBytes += static_cast<std::size_t>(rest - buf_.data());
    if (!reserved && lineBytes != 0) {
      std::size_t pending = 0;
      for (const Share& s : shares) pending += s.points.size();
      points_.reserveForTheRest(statSize_, lineBytes, pending);
      // The room is fresh memory, slow to fault in on the one thread that
      // copies the points into it.
      populatePages(pool_, points_.spareRoom(), points_.spareCount() * sizeof(Point),
                    points_.spareOnHugePages() ? hugePageBytes : smallPagesSliceBytes);
      reserved = true;
    }
    handOnSkippedLines(shares);
    if (error != 0) throw std::system_error(error, std::generic_category());
    if (last) break;
    used_ = static_cast<std::size_t>(buf_.data() + size - rest);
    if (rest != buf_.data()) std::memmove(buf_.data(), rest, used_);
  }
  addPoints(*previous);
  // Where a read loop would have left the file.
  if (offset_ >= 0) lseek(fd_, offset_, SEEK_SET);
}

}  // namespace

bool readInChunks(int fd, const ReadOptions& options, int threads, std::uint64_t statSize,
                  PointCollector& points, SkippedLineSink& skipped) {
  std::unique_ptr<ChunkReader> reader;
  try {
    reader.reset(new ChunkReader(fd, options, threads, statSize, points, skipped));
  } catch (const std::bad_alloc&) {
    return false;
  }
  reader->read();
  return true;
}

}  // namespace morvanta_pso::internal
