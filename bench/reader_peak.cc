// Reads one data file with the program's reader and prints how many points
// it held, how fast it went and the peak resident memory of the whole
// process, the figure the memory budget per point is about:
//     reader_peak points.dat
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

#include "driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "reader_peak <datafile.dat>\n");
    return 2;
  }
  struct stat st {};
  stat(argv[1], &st);
  const auto start = std::chrono::steady_clock::now();
  PointSet points;
  try {
    points = readDataFile(argv[1]);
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
