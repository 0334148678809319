// The data files of find_cross_many, read on a few threads at once, as
// readPoints reads each.
#ifndef MORVANTA_PYTHON_FILE_SETS_H_
#define MORVANTA_PYTHON_FILE_SETS_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_python {

// A file that could not be read, and its place among the files.
struct FileSetError {
  std::size_t index;
  morvanta_pso::DataFileError error;
};

// The points of each of `paths`, in order, read on up to `threads` threads.
// Throws FileSetError for the lowest index that cannot be read, and
// SearchStopped once *stop is set.
std::vector<std::vector<morvanta_pso::Point>> readFileSets(const std::vector<std::string>& paths,
                                                           int threads,
                                                           const std::atomic<bool>* stop);

}  // namespace morvanta_python

#endif  // MORVANTA_PYTHON_FILE_SETS_H_
