#include "test_util.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "driver.h"
#include "swarm.h"

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

RunResult expectedRun(const PointSet& points, const std::string& skipped, long long second) {
  std::ostringstream err, out;
  err << skipped;
  // The clock's seconds, sign-extended to 64 bits, as the program seeds.
  seedRandom(static_cast<std::uint64_t>(second));
  ParamVector best(3, 0.0);
  const double f = swarmSearchWith(
      {0.0, 0.0, -0.2}, {300.0, 300.0, 1.6}, best,
      [&points](const ParamVector& p) { return crossFitnessOf(points, p); }, err);
  writeSummary(err, best, f);
  writeArms(out, best);
  return RunResult{0, out.str(), err.str()};
}
