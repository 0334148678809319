// The fast reader of a data file: reads an open file descriptor in large
// reads and parses its lines in place, in chunks on several threads for a
// large regular file.
#ifndef MORVANTA_POINT_READER_H_
#define MORVANTA_POINT_READER_H_

#include <cstddef>

#include "model/cross_model.h"
#include "read/read_options.h"
#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// Reads `fd` until end of file and returns the points of its lines, in file
// order: the same points, to the bit, and the same skipped lines handed to
// `skipped`, as readPlainPoints (plain_reader.h) gives for the same bytes,
// whichever path and thread count. The skipped lines are handed over, and
// the sink flushed, before each read and before returning or throwing.
// Throws std::system_error (errno's code) when a read fails and
// std::bad_alloc when memory runs out.
PointSet readPointFile(int fd, SkippedLineSink& skipped, const ReadOptions& options);

// The same with the default options but for the size of each read, which
// exists for tests.
PointSet readPointFile(int fd, SkippedLineSink& skipped, std::size_t readBytes = defaultReadBytes);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_READER_H_
