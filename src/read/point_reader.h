// The fast reader of a data file: reads an open file descriptor in large
// blocks and parses its lines in place, on several threads for a large
// regular file.
#ifndef MORVANTA_POINT_READER_H_
#define MORVANTA_POINT_READER_H_

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// Bytes asked of each read(); a longer line makes the buffer grow.
constexpr std::size_t defaultReadBytes = std::size_t{1} << 20;

// Regular files of at least this many bytes are read in blocks parsed on
// several threads, where the process has more than one CPU. Threads pay
// from about 1 MiB on, if little there (a 1 MiB file took 3 ms on 15 CPUs
// instead of 6), and more with the size: 200 000 points (3.4 MiB) took 6 ms
// instead of 15, 6 % of a whole run of them on 15 CPUs.
constexpr std::uint64_t parallelReadMinBytes = std::uint64_t{2} << 20;

struct ReadOptions {
  // The most bytes asked of each read().
  std::size_t readBytes = defaultReadBytes;
  // `automatic` reads a regular file of parallelReadMinBytes or more in
  // parallel blocks, unless the process has an address-space limit, and
  // anything else (a pipe, a FIFO, a small file) line by line; `blocks`
  // takes the block path for any file, `lines` never.
  enum class Path { automatic, lines, blocks } path = Path::automatic;
  // Threads of the block path, the caller's included; 0 takes usableCpus().
  int threads = 0;
  // Bytes read into each block; 0 takes a size fitting the file's.
  std::size_t blockBytes = 0;
};

// Reads `fd` until end of file and returns the points of its lines, in file
// order: the same points, to the bit, and the same "Skipped line <text>"
// reports on `skipped`, as readPoints (plain_reader.h) gives for the same bytes,
// whichever path and thread count. The reports are written in batches, all
// of them before each read and before returning or throwing. Throws
// std::system_error (errno's code) when a read fails and std::bad_alloc
// when memory runs out.
PointSet readPointFile(int fd, std::ostream& skipped, const ReadOptions& options);

// The same with the default options but for the size of each read, which
// exists for tests.
PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes = defaultReadBytes);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_READER_H_
