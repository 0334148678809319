// The chunk path of the fast reader: a large file read in chunks of bytes,
// each parsed on several threads at once.
#ifndef MORVANTA_CHUNK_READER_H_
#define MORVANTA_CHUNK_READER_H_

#include <cstdint>

#include "read/point_collector.h"
#include "read/read_options.h"
#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// Reads `fd` from where it is to its end on `threads` threads, the caller's
// included, adding its points to `points` and its skipped lines to
// `skipped`, as readPointFile (point_reader.h) does. `statSize` is the size
// fstat gave for a regular file, 0 for anything else. Returns false, having
// read nothing, when there is no room for the threads and the chunks;
// throws as readPointFile does once reading has begun.
bool readInChunks(int fd, const ReadOptions& options, int threads, std::uint64_t statSize,
                  PointCollector& points, SkippedLineSink& skipped);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CHUNK_READER_H_
