// The command line: the argument check, reading the data file, the search
// at the calendar second, writing the result, and turning every failure
// into a message and an exit status. Linked into the program only.
#ifndef MORVANTA_CLI_PROGRAM_H_
#define MORVANTA_CLI_PROGRAM_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "model/cross_model.h"
#include "read/skipped_lines.h"
#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_pso::cli {

// What the program runs: a reader that reports skipped lines on stderr and a
// search that writes its progress there. The program's plain twin, which
// whole-run benchmarks measure it against, swaps in the plain ones.
struct ProgramParts {
  internal::PointSet (*read)(const std::string& path, internal::SkippedLineSink& skipped);
  SearchResult (*search)(internal::PointSpan points, std::int64_t second,
                         const SearchOptions& options);
};

// The fast reader and the library's own search.
ProgramParts fastParts();

// The summary line: centre x, centre y, angle in degrees with the degree
// sign, and the fitness, separated by tabs.
void writeSummary(std::ostream& out, const Cross& cross);

// After the summary of a certified search: the proven upper bound, the
// relative gap to it (over |fitness|, or the inlier distance where that is
// more), the cells split and the point visits, and whether the time limit
// ended it:
//   certified: upper bound -441.609329, gap 9.99e-07, 16076 cells, 634220 point visits
// with ", time limit reached" or ", memory limit reached" at the end when
// one of those ended it.
void writeCertificate(std::ostream& out, const SearchResult& result, double inlierDistance);

// After the summary where the settings came from the data: the radius and
// inlier distance found,
//   settings: radius 21.5, inlier distance 1.6
void writeSettingsFound(std::ostream& out, const SearchResult& result);

// After the summary of a refined cross: its standard errors and the
// residuals' spread,
//   refined: x 140.05 ± 0.031, y 94.97 ± 0.029, angle 28.41° ± 0.08°, sigma 0.49
// or that it could not be refined.
void writeRefinement(std::ostream& out, const SearchResult& result);

// The two arms of the cross, each reaching halfLength from the centre: end,
// centre, end of the first arm, a blank line, then the two ends of the
// second arm.
void writeArms(std::ostream& out, const Cross& cross, double halfLength = 20.0);


// The whole program: read the clock, check the command line, read, search,
// report. Returns the exit status: 0, 3 for a warning under --strict, -1 on
// failure.
int runProgram(int argc, char** argv, const ProgramParts& parts = fastParts());

}  // namespace morvanta_pso::cli

#endif  // MORVANTA_CLI_PROGRAM_H_
