// Several data files in one run: read and searched side by side on the
// threads, each as a run of its own at the same second, and written as one
// record a file in the order of the command line.
#ifndef MORVANTA_CLI_FILE_RECORDS_H_
#define MORVANTA_CLI_FILE_RECORDS_H_

#include <cstdint>
#include <ostream>

#include "cli/options.h"

namespace morvanta_pso::cli {

// Writes the records of options.paths to `out` (format options.format, not
// arms) and returns the exit status: 1 where some file failed, else 3 under
// --strict where some result has a warning, else 0.
int writeFileRecords(const ProgramOptions& options, std::int64_t second, std::ostream& out);

}  // namespace morvanta_pso::cli

#endif  // MORVANTA_CLI_FILE_RECORDS_H_
