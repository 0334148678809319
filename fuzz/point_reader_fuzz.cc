// Fuzzes the fast file reader against the plain getline and stream reader:
// any difference in the points (to the bit) or in the skipped-line reports
// aborts. The first input byte picks how the file arrives: its low six bits
// the size of each read (1 to 63 bytes, or 0 for the default size), its top
// bit a pipe instead of a regular file, and the bit below that the chunk
// path instead of the line path. On the chunk path the next byte picks the
// threads, 1 to 16 by its low four bits, and the chunk size by its high
// four: n*n bytes, or the default size for 0. The other bytes are the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "read/plain_reader.h"
#include "read/point_reader.h"
#include "read/skipped_line_reports.h"

using namespace morvanta_pso;
using namespace morvanta_pso::internal;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A descriptor from which `bytes` can be read to their end.
int descriptorWith(const std::string& bytes, bool pipeFile) {
  int fd;
  int writeEnd;
  if (pipeFile) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe failed");
    fd = fds[0];
    writeEnd = fds[1];
  } else {
    fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create failed");
    writeEnd = fd;
  }
  // The inputs are kept below the size of a pipe's buffer.
  if (!bytes.empty() && write(writeEnd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("write failed");
  }
  if (pipeFile) {
    close(writeEnd);
  } else if (lseek(fd, 0, SEEK_SET) != 0) {
    fail("lseek failed");
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 60000) return 0;
  ReadOptions options;
  const unsigned readSize = data[0] & 0x3f;
  options.readBytes = readSize == 0 ? defaultReadBytes : readSize;
  const bool pipeFile = (data[0] & 0x80) != 0;
  std::size_t header = 1;
  if ((data[0] & 0x40) == 0) {
    options.path = ReadOptions::Path::lines;
  } else {
    if (size < 2) return 0;
    options.path = ReadOptions::Path::chunks;
    options.threads = 1 + (data[1] & 0x0f);
    const std::size_t root = data[1] >> 4;
    options.chunkBytes = root * root;
    header = 2;
  }
  const std::string bytes(reinterpret_cast<const char*>(data) + header, size - header);

  std::istringstream in(bytes);
  std::ostringstream plainSkipped;
  SkippedLineReports plainReports(plainSkipped);
  const PointSet plain = readPlainPoints(in, plainReports);

  const int fd = descriptorWith(bytes, pipeFile);
  std::ostringstream fastSkipped;
  SkippedLineReports fastReports(fastSkipped);
  const PointSet fast = readPointFile(fd, fastReports, options);
  close(fd);

  if (plainSkipped.str() != fastSkipped.str()) fail("the skipped-line reports differ");
  if (plain.size() != fast.size()) fail("the number of points differs");
  if (!plain.empty() && std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(Point)) != 0) {
    fail("a point differs");
  }
  return 0;
}
