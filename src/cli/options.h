// The command line: `morvanta_pso [options] datafile`, its options checked
// and turned into the search's settings.
#ifndef MORVANTA_CLI_OPTIONS_H_
#define MORVANTA_CLI_OPTIONS_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_pso::cli {

// What the command line asks for.
struct ProgramOptions {
  SearchOptions search;      // progress is left to the program
  bool seeded = false;       // --seed: this second instead of the clock's
  std::int64_t seed = 0;
  bool quiet = false;        // no progress on stderr; the summary stays
  bool strict = false;       // a warning ends the run with status 3
  bool help = false;
  bool version = false;
  // --format: a record a file on standard output instead of the arms
  // (several files take tsv where none is given).
  enum class Format { arms, tsv, json } format = Format::arms;
  std::string path;                // the (first) data file; "-" is standard input
  std::vector<std::string> paths;  // every data file, in order
};

// A command line the program cannot run: what() is the one-line reason,
// empty where the usage alone says it (no data file).
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& reason) : std::runtime_error(reason) {}
};

// The usage line, as the program prints it after a failure to parse.
extern const char usageLine[];

// The text of --help: the usage and every option.
std::string helpText();

// Reads argv[1..argc-1]. Throws UsageError.
ProgramOptions parseCommandLine(int argc, const char* const* argv);

}  // namespace morvanta_pso::cli

#endif  // MORVANTA_CLI_OPTIONS_H_
