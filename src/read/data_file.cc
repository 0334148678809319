/*
 * Opens a path, or uses standard input, and passes the descriptor to readPointFile, turning its
 * std::system_error into a DataFileError that carries the same error number.
 */
#include "read/data_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "read/point_reader.h"

namespace morvanta_pso::internal {

namespace {

// Closes a file descriptor when reading ends, however it ends.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

std::string errorText(int code) {
  char buffer[256];
  // This is the GNU form of strerror_r: it returns the text, which need not be in the buffer, so
  // the returned pointer is what gets copied.
  return strerror_r(code, buffer, sizeof buffer);
}

PointSet readDataFile(const std::string& path, SkippedLineSink& skipped) {
  const std::size_t nul = path.find('\0');
  if (nul != std::string::npos) {
    throw DataFileError("Can't read datafile " + path.substr(0, nul) + ": " + errorText(EINVAL), EINVAL);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw DataFileError("Can't read datafile " + path, errno);
  // Declared outside the try block, so the descriptor is closed after a normal return and after a
  // throw alike.
  const FileCloser closer{fd};
  try {
    return readPointFile(fd, skipped);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    throw DataFileError("Can't read datafile " + path + ": " + errorText(code), code);
  }
}

PointSet readStandardInput(SkippedLineSink& skipped) {
  try {
    // No FileCloser here: descriptor 0 belongs to the process and stays open.
    return readPointFile(STDIN_FILENO, skipped);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    throw DataFileError("Can't read datafile -: " + errorText(code), code);
  }
}

}  // namespace morvanta_pso::internal
