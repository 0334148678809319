// The library's steps on the program's own point set, and what the Python
// module shows of a cross. The module fills a PointSet straight from an
// array, so that a large array is copied once.
#ifndef MORVANTA_LIBRARY_H_
#define MORVANTA_LIBRARY_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cross_model.h"
#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_pso {

// findCross, crossFitness and readPoints on a PointSet.
Cross findCrossIn(const PointSet& points, std::int64_t seed, const SearchOptions& options);
double crossFitnessIn(const PointSet& points, const Cross& cross);
PointSet readPointSet(const std::string& path, std::vector<std::string>& skippedLines);

// The calendar second now, read as the program reads it: the seed of a run
// of the program started now.
std::int64_t currentSecond();

// The angle in degrees, as the program's summary line prints it.
double angleInDegrees(double angle);

// The five points the program writes for the cross: the first arm's two
// ends with the centre between them, then the second arm's two ends.
std::array<Point, 5> armPoints(const Cross& cross);

}  // namespace morvanta_pso

#endif  // MORVANTA_LIBRARY_H_
