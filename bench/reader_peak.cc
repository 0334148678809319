// Reads one data file with the program's reader and prints how many points
// it held, how fast it went and the peak resident memory of the whole
// process, the figure the memory budget per point is about:
//     reader_peak [--lines | --threads N] points.dat
// By default the file is read as the program reads it; --lines takes the
// line path, --threads N the chunk path on N threads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "read/data_file.h"
#include "read/point_reader.h"
#include "read/skipped_line_reports.h"

using namespace morvanta_pso;
using namespace morvanta_pso::internal;  // the program's own parts, measured

namespace {

PointSet readWith(const char* path, const ReadOptions& options) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("Can't read datafile ") + path);
  try {
    SkippedLineReports reports(std::cerr);
    PointSet points = readPointFile(fd, reports, options);
    close(fd);
    return points;
  } catch (...) {
    close(fd);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool programsWay = true;
  ReadOptions options;
  int arg = 1;
  if (argc == 3 && std::strcmp(argv[1], "--lines") == 0) {
    programsWay = false;
    options.path = ReadOptions::Path::lines;
    arg = 2;
  } else if (argc == 4 && std::strcmp(argv[1], "--threads") == 0 && std::atoi(argv[2]) > 0) {
    programsWay = false;
    options.path = ReadOptions::Path::chunks;
    options.threads = std::atoi(argv[2]);
    arg = 3;
  } else if (argc != 2) {
    std::fprintf(stderr, "reader_peak [--lines | --threads N] <datafile.dat>\n");
    return 2;
  }
  const char* const path = argv[arg];
  struct stat st {};
  stat(path, &st);
  const auto start = std::chrono::steady_clock::now();
  PointSet points;
  try {
    SkippedLineReports reports(std::cerr);
    points = programsWay ? readDataFile(path, reports) : readWith(path, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  std::printf("%zu points, %.0f bytes in %.3f s: %.0f MB/s; peak RSS %.1f MB, %.1f bytes per point\n",
              points.size(), static_cast<double>(st.st_size), seconds,
              static_cast<double>(st.st_size) / seconds / 1e6, peakBytes / 1e6,
              points.empty() ? 0.0 : peakBytes / static_cast<double>(points.size()));
  return 0;
}
