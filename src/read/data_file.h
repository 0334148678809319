// A data file by its path: opened, read by the fast reader, and every
// failure to open or read it turned into the program's message.
#ifndef MORVANTA_DATA_FILE_H_
#define MORVANTA_DATA_FILE_H_

#include <string>

#include "model/cross_model.h"
#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// The points of the file at `path`, its skipped lines handed to `skipped`.
// Throws DataFileError when the file cannot be opened ("Can't read datafile
// <path>") or read ("...: <reason>"). A path with a NUL byte is refused
// unopened, with EINVAL ("Can't read datafile <path up to the NUL>:
// Invalid argument"): open() would take what comes before the NUL for
// the whole and read another file.
PointSet readDataFile(const std::string& path, SkippedLineSink& skipped);

// The points of standard input, as of a data file named "-".
PointSet readStandardInput(SkippedLineSink& skipped);

// The system's text for an error number; strerror_r, as a library may read
// files on several threads at once.
std::string errorText(int code);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_DATA_FILE_H_
