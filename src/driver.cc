#include "driver.h"

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "cross_search.h"
#include "point_reader.h"
#include "swarm.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Closes a file descriptor when reading ends, however it ends.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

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

// The system's text for an error number; strerror_r, as a library may read
// files on several threads at once.
std::string errorText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

ParamVector searchLower() { return {0.0, 0.0, -0.2}; }
ParamVector searchUpper() { return {300.0, 300.0, 1.6}; }

PointSet readDataFile(const std::string& path) { return readDataFile(path, std::cerr); }

PointSet readDataFile(const std::string& path, std::ostream& skipped) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw DataFileFailure("Can't read datafile " + path, errno);
  const FileCloser closer{fd};
  try {
    return readPointFile(fd, skipped);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    throw DataFileFailure("Can't read datafile " + path + ": " + errorText(code), code);
  }
}

double angleInDegrees(double angle) { return angle * 180.0 / pi; }

std::array<Point, 5> armPoints(double x0, double y0, double angle) {
  const double c = std::cos(angle) * crossRadius;
  const double s = std::sin(angle) * crossRadius;
  return {{{x0 + c, y0 + s}, {x0, y0}, {x0 - c, y0 - s}, {x0 + s, y0 - c}, {x0 - s, y0 + c}}};
}

void writeSummary(std::ostream& out, const ParamVector& best, double fitness) {
  out << best[0] << "\t" << best[1] << "\t" << angleInDegrees(best[2]) << "\xC2\xB0\t" << fitness
      << std::endl;
}

void writeArms(std::ostream& out, const ParamVector& best) {
  const std::array<Point, 5> arm = armPoints(best[0], best[1], best[2]);
  for (int i = 0; i < 5; ++i) {
    // A blank line parts the first arm's three points from the second's two.
    if (i == 3) out << std::endl;
    out << arm[i].x << "\t" << arm[i].y << std::endl;
  }
}

int runProgram(int argc, char** argv) {
  return runProgramWith(argc, argv, readDataFile, swarmSearch);
}

int runProgramWith(int argc, char** argv, DataReader read, BoxSearch search) {
  // Sign-extend the calendar time to 64 bits, then take its bits as the seed.
  seedRandom(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::time(nullptr))));
  defaultTerminate = std::set_terminate(terminateOutOfMemory);
  const bool parentIgnoredSigpipe = ignoreSigpipe();
  try {
    if (argc != 2) throw std::runtime_error("morvanta_pso <datafile.dat>");
    pointSet = read(argv[1]);

    ParamVector result(3, 0.0);
    const double bestFitness = search(searchLower(), searchUpper(), result);

    writeSummary(std::cerr, result, bestFitness);
    errno = 0;
    writeArms(std::cout, result);
    if (!std::cout) {
      const int err = errno;
      endByLostReader(err, parentIgnoredSigpipe);
      throw std::runtime_error(std::string("Can't write to standard output") +
                               (err != 0 ? ": " + errorText(err) : ""));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return -1;
  }
}
