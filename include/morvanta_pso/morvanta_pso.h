// morvanta_pso: finds a cross, two perpendicular straight lines through a
// centre, in a set of 2-D points, with the particle swarm search and the
// robust score of the morvanta_pso program. For the same points and seed
// the result is the program's, to the last bit.
//
//   CMake:      find_package(morvanta_pso 1 REQUIRED)
//               target_link_libraries(app PRIVATE morvanta_pso::morvanta_pso)
//   pkg-config: c++ app.cc $(pkg-config --cflags --libs morvanta_pso)
#ifndef MORVANTA_PSO_MORVANTA_PSO_H_
#define MORVANTA_PSO_MORVANTA_PSO_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvanta_pso/version.h"

#define MORVANTA_PSO_API __attribute__((visibility("default")))

namespace morvanta_pso {

struct Point {
  double x;
  double y;
};

// A cross: its centre, the angle of its first line in radians (from the
// x-axis towards the y-axis; the second line lies a quarter turn further
// on) and its score against the points: minus the total cost, where a point
// within 20 of the centre and within 2 of a line costs its distance to the
// nearer line and any other point costs 2. 0 is perfect; greater is better.
struct Cross {
  double x;
  double y;
  double angle;
  double fitness;
};

struct SearchOptions {
  // How many threads score; 0 takes as many as pay. The result is the same
  // bits for any count.
  int threads = 0;
  // Where the program's progress goes (a dot per iteration, the best score
  // every 20); none when null.
  std::ostream* progress = nullptr;
  // Once this is true, the search ends soon by throwing SearchStopped.
  const std::atomic<bool>* stop = nullptr;
};

class MORVANTA_PSO_API SearchStopped : public std::exception {
 public:
  const char* what() const noexcept override;
};

// A data file that cannot be opened or read. what() is the program's
// message: "Can't read datafile <path>", followed by ": <reason>" when the
// file opened but reading it failed.
class MORVANTA_PSO_API DataFileError : public std::runtime_error {
 public:
  DataFileError(const std::string& message, int errorNumber);
  ~DataFileError() override;
  // The errno value of the failure.
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  int errorNumber_;
};

// Searches for the cross that fits points[0..count-1] best, with the random
// numbers seeded from `seed`: the calendar second (since the epoch, negative
// ones before it) that the program would have read from its clock. Any
// number of points, none included (fitness -0). Throws
// std::invalid_argument for a point that is not finite or a negative thread
// count, SearchStopped when options.stop is set, std::bad_alloc when memory
// runs out. Holds no state between calls: searches in several threads at
// once give the results each gives alone.
MORVANTA_PSO_API Cross findCross(const Point* points, std::size_t count, std::int64_t seed,
                                 const SearchOptions& options = SearchOptions());

inline Cross findCross(const std::vector<Point>& points, std::int64_t seed,
                       const SearchOptions& options = SearchOptions()) {
  return findCross(points.data(), points.size(), seed, options);
}

// The score of the cross at cross.x, cross.y, cross.angle (its fitness is
// not read) against points[0..count-1], as the search scores it. Throws
// std::invalid_argument when a point or the cross is not finite.
MORVANTA_PSO_API double crossFitness(const Point* points, std::size_t count, const Cross& cross);

inline double crossFitness(const std::vector<Point>& points, const Cross& cross) {
  return crossFitness(points.data(), points.size(), cross);
}

struct PointFile {
  std::vector<Point> points;               // in file order
  std::vector<std::string> skippedLines;   // the lines that hold no point, in file order
};

// Reads a data file as the program reads it: one point per line, x then y;
// a line that does not begin with two numbers is skipped. Throws
// DataFileError when the file cannot be opened or read, and for a path
// with a NUL byte in it, which names no file: errno EINVAL, "Can't read
// datafile <the path up to the NUL>: Invalid argument".
MORVANTA_PSO_API PointFile readPoints(const std::string& path);

// The five points the program writes for a cross, its arms of half-length
// 20: the first arm's two ends with the centre between them, then the
// second arm's two ends.
MORVANTA_PSO_API std::array<Point, 5> armPoints(const Cross& cross);

// The angle in degrees, as the program's summary line prints it.
MORVANTA_PSO_API double angleInDegrees(double angle);

// The calendar second now, as the program reads its clock: the seed of a
// run of the program started now.
MORVANTA_PSO_API std::int64_t currentSecond();

}  // namespace morvanta_pso

#endif  // MORVANTA_PSO_MORVANTA_PSO_H_
