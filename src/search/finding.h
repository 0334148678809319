// A finding: the search box resolved from the settings, the method of the
// settings run (its restarts side by side where it repeats with them), the
// steps after it, and the report on the best cross (its inliers, the points
// outside the box, the warnings). Also several crosses, one after another.
#ifndef MORVANTA_FINDING_H_
#define MORVANTA_FINDING_H_

#include <cstdint>
#include <vector>

#include "model/cross_model.h"
#include "search/settings.h"

namespace morvanta_pso::internal {

// The settings' tunables.
Tunables tunablesOf(const Settings& settings);

// The centres the settings search among the points.
CentreBox centreBoxOf(PointSpan points, const Settings& settings);

// The best cross of settings.method (with its restarts, seeded seed,
// seed + 1, ... modulo 2^64, where it repeats with them), with its report.
// Checks nothing: the API checks its caller's input first.
SearchResult findBestCross(PointSpan points, std::int64_t seed, const Settings& settings);

// Up to k crosses, each among the points the ones before it leave as
// outliers.
std::vector<SearchResult> findSeveralCrosses(PointSpan points, std::size_t k, std::int64_t seed,
                                             const Settings& settings);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FINDING_H_
