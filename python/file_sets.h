// The data files of the module, read as readPoints reads each: one that
// may block (a FIFO with no writer, a terminal) given up on once the caller
// stops, and those of find_cross_many on a few threads at once.
#ifndef MORVANTA_PYTHON_FILE_SETS_H_
#define MORVANTA_PYTHON_FILE_SETS_H_

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_python {

// A file that could not be read, and its place among the files.
struct FileSetError {
  std::size_t index;
  morvanta_pso::DataFileError error;
};

// The CPUs this process may run on, at least 1.
int usableCpus();

// Whether reading `path` may wait for another process: anything but a
// regular file or a directory (a FIFO, a terminal, a socket).
bool mayBlock(const std::string& path);

// readPoints(path), which gives up with SearchStopped within
// `pollInterval` of *stop being set, even while the file blocks; the read
// given up on goes on in a thread of its own until the file lets it go.
morvanta_pso::PointFile readPointsUntilStopped(const std::string& path, const std::atomic<bool>* stop);

// The points of each of `paths`, in order, read on up to `threads` threads
// (0: one for each CPU), no more than the CPUs. Throws FileSetError for the
// lowest index that cannot be read, and SearchStopped once *stop is set.
std::vector<std::vector<morvanta_pso::Point>> readFileSets(const std::vector<std::string>& paths,
                                                           int threads,
                                                           const std::atomic<bool>* stop);

// A file's points, or why it could not be read.
struct FileSet {
  std::vector<morvanta_pso::Point> points;
  std::exception_ptr failure;
};

// As readFileSets, but every file is read whatever the others do: each
// gets its points or its failure. Throws SearchStopped once *stop is set.
std::vector<FileSet> readEachFileSet(const std::vector<std::string>& paths, int threads,
                                     const std::atomic<bool>* stop);

}  // namespace morvanta_python

#endif  // MORVANTA_PYTHON_FILE_SETS_H_
