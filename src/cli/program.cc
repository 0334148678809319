#include "cli/program.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iomanip>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "cli/file_records.h"
#include "cli/options.h"
#include "read/csv_hint.h"
#include "read/data_file.h"
#include "read/skipped_line_reports.h"
#include "search/method.h"

namespace morvanta_pso::cli {

namespace {

std::terminate_handler defaultTerminate = nullptr;

// With memory so short that the runtime could not set aside its reserve for
// exceptions, a failed allocation cannot even be thrown, and the runtime
// terminates with no exception in hand. End as a caught one would.
[[noreturn]] void terminateOutOfMemory() {
  if (std::current_exception() == nullptr) {
    std::cerr << std::bad_alloc().what() << std::endl;
    std::_Exit(-1);
  }
  if (defaultTerminate != nullptr) defaultTerminate();
  std::abort();
}

// Standard error is best effort: a reader of it that went away must not end
// the run, so SIGPIPE is ignored while the program runs. Says whether the
// parent had ignored it already.
bool ignoreSigpipe() {
  struct sigaction old {};
  sigaction(SIGPIPE, nullptr, &old);
  std::signal(SIGPIPE, SIG_IGN);
  return old.sa_handler == SIG_IGN;
}

// A reader of standard output that went away ends the program quietly by
// SIGPIPE, as it ends any filter; where the parent ignored SIGPIPE, the
// failed write is reported like any other.
void endByLostReader(int err, bool parentIgnoredSigpipe) {
  if (err != EPIPE || parentIgnoredSigpipe) return;
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
}

// Standard output failed with errno: the end of a filter whose reader went
// away, or a failure to report.
[[noreturn]] void failedToWrite(bool parentIgnoredSigpipe) {
  const int err = errno;
  endByLostReader(err, parentIgnoredSigpipe);
  throw std::runtime_error(std::string("Can't write to standard output") +
                           (err != 0 ? ": " + internal::errorText(err) : ""));
}

// What most likely mends a result with these warnings, as a clause to end
// the warning with.
std::string cureFor(unsigned warnings) {
  if ((warnings & (pointsOutsideBox | noInliers | fewInliers)) != 0) {
    return " (data of its own scale or place wants --box auto and a --radius and "
           "--inlier-distance of that scale)";
  }
  if ((warnings & notProven) != 0) return " (a longer --time-limit or a larger --memory-limit)";
  return "";
}

}  // namespace

ProgramParts fastParts() {
  return {[](const std::string& path, internal::SkippedLineSink& skipped) {
            return path == "-" ? internal::readStandardInput(skipped)
                               : internal::readDataFile(path, skipped);
          },
          [](internal::PointSpan points, std::int64_t second, const SearchOptions& options) {
            return findCross(points.data(), points.size(), second, options);
          }};
}

void writeSummary(std::ostream& out, const Cross& cross) {
  out << cross.x << "\t" << cross.y << "\t" << angleInDegrees(cross.angle) << "\xC2\xB0\t"
      << cross.fitness << std::endl;
}

void writeCertificate(std::ostream& out, const SearchResult& r, double inlierDistance) {
  const double gap = (r.upperBound - r.fitness) / std::max(std::fabs(r.fitness), inlierDistance);
  std::ostringstream line;
  line << "certified: upper bound " << std::setprecision(10) << r.upperBound << ", gap "
       << std::setprecision(3) << gap << ", " << r.cells << " cells, " << r.pointVisits
       << " point visits"
       << (r.status == SearchStatus::timeLimit     ? ", time limit reached"
           : r.status == SearchStatus::memoryLimit ? ", memory limit reached"
           : r.status == SearchStatus::resolutionLimit ? ", cells too small to halve"
                                                       : "");
  out << line.str() << std::endl;
}

void writeSettingsFound(std::ostream& out, const SearchResult& r) {
  out << "settings: radius " << r.radius << ", inlier distance " << r.inlierDistance << std::endl;
}

void writeRefinement(std::ostream& out, const SearchResult& r) {
  if (!r.refined) {
    out << "refined: no, too few inliers to fit both lines" << std::endl;
    return;
  }
  out << "refined: x " << r.x << " \xC2\xB1 " << r.xError << ", y " << r.y << " \xC2\xB1 "
      << r.yError << ", angle " << angleInDegrees(r.angle) << "\xC2\xB0 \xC2\xB1 "
      << angleInDegrees(r.angleError) << "\xC2\xB0, sigma " << r.sigma << std::endl;
}

void writeArms(std::ostream& out, const Cross& cross, double halfLength) {
  const std::array<Point, 5> arm = armPoints(cross, halfLength);
  for (int i = 0; i < 5; ++i) {
    // A blank line parts the first arm's three points from the second's two.
    if (i == 3) out << std::endl;
    out << arm[i].x << "\t" << arm[i].y << std::endl;
  }
}

// Writes `text` to standard output; says whether it all went out.
bool writeOut(const std::string& text) {
  std::cout << text << std::flush;
  return static_cast<bool>(std::cout);
}

int runProgram(int argc, char** argv, const ProgramParts& parts) {
  // The clock first, as the seed of the search.
  const std::int64_t second = currentSecond();
  defaultTerminate = std::set_terminate(terminateOutOfMemory);
  const bool parentIgnoredSigpipe = ignoreSigpipe();
  try {
    ProgramOptions options;
    try {
      options = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
      if (e.what()[0] != '\0') std::cerr << "morvanta_pso: " << e.what() << std::endl;
      std::cerr << usageLine << std::endl;
      return -1;
    }
    errno = 0;
    if (options.help || options.version) {
      const std::string text =
          options.help ? helpText() : std::string("morvanta_pso ") + version() + "\n";
      if (!writeOut(text)) failedToWrite(parentIgnoredSigpipe);
      return 0;
    }
    if (options.format != ProgramOptions::Format::arms) {
      errno = 0;
      const int status = writeFileRecords(options, second, std::cout);
      if (!std::cout) failedToWrite(parentIgnoredSigpipe);
      return status;
    }
    internal::SkippedLineReports reports(std::cerr);
    internal::CsvWatch watch(reports);
    const internal::PointSet points = parts.read(options.path, watch);
    if (points.empty() && watch.sawCsv()) {
      std::cerr << "morvanta_pso: no points: " << internal::csvHint << std::endl;
    }
    SearchOptions search = options.search;
    search.progress = options.quiet ? nullptr : &std::cerr;
    const SearchResult result =
        parts.search(points, options.seeded ? options.seed : second, search);

    writeSummary(std::cerr, result);
    if (internal::methodOf(search.method)->certifies) {
      writeCertificate(std::cerr, result, result.inlierDistance);
    }
    if (search.radiusFromPoints || search.inlierDistanceFromPoints) {
      writeSettingsFound(std::cerr, result);
    }
    if (search.refine) writeRefinement(std::cerr, result);
    errno = 0;
    writeArms(std::cout, result, result.radius);
    if (!std::cout) failedToWrite(parentIgnoredSigpipe);
    if (options.strict && result.warnings != 0) {
      std::cerr << "morvanta_pso: " << warningsText(result, search.minInlierShare) << std::endl;
      return 3;
    }
    // A person at a terminal is told too; a file or a pipe keeps its bytes.
    if (result.warnings != 0 && isatty(STDERR_FILENO) == 1) {
      std::cerr << "morvanta_pso: warning: " << warningsText(result, search.minInlierShare)
                << cureFor(result.warnings) << std::endl;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return -1;
  }
}

}  // namespace morvanta_pso::cli
