#include "read/point_reader.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "read/chunk_reader.h"
#include "read/point_collector.h"
#include "read/point_lines.h"
#include "read/read_buffer.h"
#include "threads/cpu_count.h"

namespace morvanta_pso::internal {

namespace {

struct LineHandler {
  PointCollector& points;
  SkippedLineSink& skippedLines;
  void point(Point p) { points.add(p); }
  void skipped(const char* begin, const char* end) { skippedLines.skipped(begin, end); }
};

// The line path: one read at a time, its lines parsed as it comes.
void readLines(int fd, std::size_t readBytes, std::uint64_t statSize, PointCollector& points,
               SkippedLineSink& skipped) {
  std::uint64_t lineBytes = 0;  // bytes of the lines read so far
  std::uint64_t bytesRead = 0;
  bool reserved = statSize == 0;  // the points' room is reserved once, for a regular file
  ReadBuffer buf(readBytes);
  std::size_t used = 0;  // bytes of an unfinished line at the front of buf
  LineHandler handler{points, skipped};
  for (;;) {
    makeRoom(buf, used, std::max<std::size_t>(readBytes / 2, 1), unreadOf(statSize, bytesRead));
    skipped.flush();
    const std::size_t n = readSome(fd, buf.data() + used, std::min(buf.capacity() - used, readBytes));
    bytesRead += n;
    const std::size_t size = used + n;
    // A last line without a newline is still a line; a file ending in a
    // newline has no empty line after it.
    const char* const rest = completeLinesEnd(buf.data(), size, used, n == 0);
    parsePointLines(buf.data(), rest, handler);
    lineBytes += static_cast<std::size_t>(rest - buf.data());
    if (!reserved && lineBytes != 0) {
      points.reserveForTheRest(statSize, lineBytes, 0);
      reserved = true;
    }
    used = static_cast<std::size_t>(buf.data() + size - rest);
    if (n == 0) return;
    if (rest != buf.data()) std::memmove(buf.data(), rest, used);
  }
}

// The chunk path spends address space of its own: a stack for each thread
// (8 MiB by default) and its chunks. Under an address-space limit (ulimit
// -v) that room is left to the points and long lines: the line path reads
// a file in the least.
bool addressSpaceIsLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The threads of the chunk path for a file of `statSize` bytes (0 when it
// is no regular file), or 0 where the line path reads it.
int chunkThreads(const ReadOptions& options, std::uint64_t statSize) {
  if (options.path == ReadOptions::Path::lines) return 0;
  const bool automatic = options.path == ReadOptions::Path::automatic;
  if (automatic && (statSize < parallelReadMinBytes || addressSpaceIsLimited())) return 0;
  const int threads = options.threads > 0 ? options.threads : usableCpus();
  return automatic && threads < 2 ? 0 : threads;
}

}  // namespace

PointSet readPointFile(int fd, SkippedLineSink& skipped, const ReadOptions& options) {
  ReadOptions o = options;
  if (o.readBytes == 0) o.readBytes = 1;
  struct stat st {};
  const std::uint64_t statSize =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  PointCollector points;
  const int threads = chunkThreads(o, statSize);
  // With no room for the chunks, the line path reads in less.
  if (threads == 0 || !readInChunks(fd, o, threads, statSize, points, skipped)) {
    try {
      readLines(fd, o.readBytes, statSize, points, skipped);
    } catch (...) {
      // The lines before a failure were reported by the plain reader too.
      skipped.flush();
      throw;
    }
    skipped.flush();
  }
  return points.take();
}

PointSet readPointFile(int fd, SkippedLineSink& skipped, std::size_t readBytes) {
  ReadOptions options;
  options.readBytes = readBytes;
  return readPointFile(fd, skipped, options);
}

}  // namespace morvanta_pso::internal
