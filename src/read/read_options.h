// How the fast reader reads a file: the size of its reads, and whether it
// parses in chunks on several threads.
#ifndef MORVANTA_READ_OPTIONS_H_
#define MORVANTA_READ_OPTIONS_H_

#include <cstddef>
#include <cstdint>

namespace morvanta_pso::internal {

// Bytes asked of each read(); a longer line makes the buffer grow.
constexpr std::size_t defaultReadBytes = std::size_t{1} << 20;

// Regular files of at least this many bytes are read in chunks parsed on
// several threads, where the process has more than one CPU. Threads pay
// from about 1 MiB on, if little there, and more with the size
// (build/reader_peak --threads N measures it).
constexpr std::uint64_t parallelReadMinBytes = std::uint64_t{2} << 20;

struct ReadOptions {
  // The most bytes asked of each read().
  std::size_t readBytes = defaultReadBytes;
  // `automatic` reads a regular file of parallelReadMinBytes or more in
  // chunks parsed on several threads, unless the process has an
  // address-space limit, and anything else (a pipe, a FIFO, a small file)
  // line by line; `chunks` takes the chunk path for any file, `lines` never.
  enum class Path { automatic, lines, chunks } path = Path::automatic;
  // Threads of the chunk path, the caller's included; 0 takes usableCpus().
  int threads = 0;
  // Bytes read into each chunk; 0 takes a size fitting the file's.
  std::size_t chunkBytes = 0;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_READ_OPTIONS_H_
