// The values the morvanta_pso library takes and gives (points, crosses,
// boxes, results, failures) and the geometry of a cross. Included by
// morvanta_pso.h, which holds the options of a search and the functions
// that search and score.
#ifndef MORVANTA_PSO_TYPES_H_
#define MORVANTA_PSO_TYPES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#define MORVANTA_PSO_API __attribute__((visibility("default")))

namespace morvanta_pso {

struct Point {
  double x;
  double y;
};

// A cross: its centre, the angle of its first line in radians (from the
// x-axis towards the y-axis; the second line lies a quarter turn further
// on) and its score against the points: minus the total cost, where a point
// within the radius (20) of the centre and within the inlier distance (2)
// of a line costs its distance to the nearer line and any other point costs
// the inlier distance. 0 is perfect; greater is better.
struct Cross {
  double x;
  double y;
  double angle;
  double fitness;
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

// The failure of one set's search in findCrossEach: the set's index, and
// the failure itself nested in it (std::rethrow_if_nested gives it back).
// what() is "point set <index>: <the failure's what()>".
class MORVANTA_PSO_API PointSetError : public std::runtime_error {
 public:
  PointSetError(std::size_t index, const std::string& failure);
  ~PointSetError() override;
  std::size_t index() const noexcept { return index_; }

 private:
  std::size_t index_;
};

// The most points a search or a score takes: the search numbers the points
// it picks in 32 bits.
constexpr std::size_t maxPoints = 0xFFFFFFFFu;

// Versions 1.0 and 1.1 of the library took options and gave results of
// other layouts; programs built against them go on calling what they called.
// Whatever takes SearchOptions or gives a SearchResult lives in this inline
// namespace, which callers never name.
inline namespace v3 {

// How a search looks for the cross: the particle swarm of the program (the
// default, the program's bits), a search that finds the cross of the score's
// optimum more often for about the same time (robust), or a proof of the
// score's optimum over the whole box to within a gap (certified).
enum class SearchMethod : int { swarm = 0, robust = 1, certified = 2 };

// The range of centres a search covers; the angle always runs from -0.2 to
// 1.6 radians, which holds every cross once a quarter turn is taken off.
struct CentreBox {
  double xMin = 0.0;
  double yMin = 0.0;
  double xMax = 300.0;
  double yMax = 300.0;
};

// What may make a result untrustworthy, as bits of SearchResult::warnings.
enum Warning : unsigned {
  noPoints = 1u << 0,          // there were no points at all
  pointsOutsideBox = 1u << 1,  // some points lie outside the centre box
  noInliers = 1u << 2,         // the best cross has no inlier: every point is an outlier
  fewInliers = 1u << 3,        // fewer inliers than minInlierShare of the points
  notProven = 1u << 4,         // a certified search stopped before it reached its gap
};

// How a search ended.
enum class SearchStatus : std::uint8_t {
  finished = 0,     // it spent the iterations and candidates it was given
  proven = 1,       // certified: the cross is within the gap of the bound
  timeLimit = 2,    // certified: stopped at its time limit before its gap
  memoryLimit = 3,  // certified: stopped at its memory limit before its gap
  // certified: ended short of its gap where the cells left were too small
  // to halve usefully (the score cannot tell their crosses apart)
  resolutionLimit = 4,
};

// A cross found, with what tells whether to trust it.
struct SearchResult : Cross {
  // The first line's angle folded into [-pi/4, pi/4): the same cross.
  double canonicalAngle = 0.0;
  // The points within reach of a line, as the score counts them.
  std::size_t inliers = 0;
  std::size_t points = 0;
  std::size_t pointsOutsideBox = 0;
  unsigned warnings = 0;  // Warning bits
  // The seed of the search that found it (the first of the restarts that
  // reached its fitness) and the candidates scored by all of them.
  std::int64_t seed = 0;
  std::uint64_t evaluations = 0;
  // The certified search: no cross in the box scores above upperBound; the
  // cells it split and the visits of points to cells it made; whether it
  // stopped at its time limit before reaching its gap.
  double upperBound = 0.0;
  std::uint64_t cells = 0;
  std::uint64_t pointVisits = 0;
  bool timedOut = false;
  // How the search ended.
  SearchStatus status = SearchStatus::finished;

  // What it was found with: the centres searched (the points' own box where
  // the options took it from them), the radius and inlier distance, the
  // method. The functions that score or classify a cross take these where
  // given a result.
  CentreBox box;
  double radius = 20.0;
  double inlierDistance = 2.0;
  SearchMethod method = SearchMethod::swarm;

  // Where the options asked for a refinement: the cross above is the
  // method's cross with both lines fitted again by least squares to its
  // inliers, the perpendicularity kept; its fitness is the score's of the
  // refined cross (it may be a little below the method's, whose optimum it
  // was). `searched` keeps the method's cross. sigma is the residuals'
  // standard deviation, estimated from them; the errors are the standard
  // errors of x, y and angle, and covariance their covariance, in that
  // order. refined stays false where the inliers were too few to fit.
  bool refined = false;
  Cross searched{};
  double sigma = 0.0;
  double xError = 0.0;
  double yError = 0.0;
  double angleError = 0.0;
  double covariance[3][3] = {};
};

}  // inline namespace v3

// The five points the program writes for a cross, its arms of half-length
// 20 (or `halfLength`): the first arm's two ends with the centre between
// them, then the second arm's two ends.
MORVANTA_PSO_API std::array<Point, 5> armPoints(const Cross& cross);
MORVANTA_PSO_API std::array<Point, 5> armPoints(const Cross& cross, double halfLength);
// A result's arms reach the radius it was found with.
inline std::array<Point, 5> armPoints(const SearchResult& result) {
  return armPoints(result, result.radius);
}

// The angle in degrees, as the program's summary line prints it.
MORVANTA_PSO_API double angleInDegrees(double angle);

// The angle of the same cross folded into [-pi/4, pi/4).
MORVANTA_PSO_API double canonicalAngle(double angle);

}  // namespace morvanta_pso

#endif  // MORVANTA_PSO_TYPES_H_
