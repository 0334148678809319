#include "cli/program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include "read/data_file.h"
#include "read/skipped_line_reports.h"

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

}  // namespace

ProgramParts fastParts() {
  return {[](const std::string& path) {
            internal::SkippedLineReports reports(std::cerr);
            return internal::readDataFile(path, reports);
          },
          [](internal::PointSpan points, std::int64_t second) {
            SearchOptions options;
            options.progress = &std::cerr;
            return findCross(points.data(), points.size(), second, options);
          }};
}

void writeSummary(std::ostream& out, const Cross& cross) {
  out << cross.x << "\t" << cross.y << "\t" << angleInDegrees(cross.angle) << "\xC2\xB0\t"
      << cross.fitness << std::endl;
}

void writeArms(std::ostream& out, const Cross& cross) {
  const std::array<Point, 5> arm = armPoints(cross);
  for (int i = 0; i < 5; ++i) {
    // A blank line parts the first arm's three points from the second's two.
    if (i == 3) out << std::endl;
    out << arm[i].x << "\t" << arm[i].y << std::endl;
  }
}

int runProgram(int argc, char** argv, const ProgramParts& parts) {
  // The clock first, as the seed of the search.
  const std::int64_t second = currentSecond();
  defaultTerminate = std::set_terminate(terminateOutOfMemory);
  const bool parentIgnoredSigpipe = ignoreSigpipe();
  try {
    if (argc != 2) throw std::runtime_error("morvanta_pso <datafile.dat>");
    const internal::PointSet points = parts.read(argv[1]);
    const Cross cross = parts.search(points, second);

    writeSummary(std::cerr, cross);
    errno = 0;
    writeArms(std::cout, cross);
    if (!std::cout) {
      const int err = errno;
      endByLostReader(err, parentIgnoredSigpipe);
      throw std::runtime_error(std::string("Can't write to standard output") +
                               (err != 0 ? ": " + internal::errorText(err) : ""));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return -1;
  }
}

}  // namespace morvanta_pso::cli
