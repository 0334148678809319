// The fast reader of a data file: reads an open file descriptor in large
// blocks and parses its lines in place.
#ifndef MORVANTA_POINT_READER_H_
#define MORVANTA_POINT_READER_H_

#include <cstddef>
#include <ostream>

#include "cross_model.h"

// Bytes asked of each read(); a longer line makes the buffer grow.
constexpr std::size_t defaultReadBytes = std::size_t{1} << 20;

// Reads `fd` until end of file and returns the points of its lines, in file
// order: the same points, to the bit, and the same "Skipped line <text>"
// reports on `skipped`, as readPoints (plain_reader.h) gives for the same bytes.
// The reports are written in batches, all of them before returning or
// throwing. Throws std::system_error (errno's code) when a read fails and
// std::bad_alloc when memory runs out. `readBytes` exists for tests.
PointSet readPointFile(int fd, std::ostream& skipped, std::size_t readBytes = defaultReadBytes);

#endif  // MORVANTA_POINT_READER_H_
