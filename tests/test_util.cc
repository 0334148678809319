/*
 * Small comparison helpers for the tests, and a reference run built from library calls.
 * expectedRun collects the skipped-line text, plainSearchAt's progress and the summary in one
 * stream and the arms in another, so its result can be compared byte for byte with a real run's.
 */
#include "test_util.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli/program.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lastLine(const std::string& s) {
  // Starting at size - 2 passes over a closing newline: "a\nb\n" finds index 1 and yields "b\n".
  // Under two bytes that subtraction would wrap.
  const std::size_t from = s.size() < 2 ? std::string::npos : s.rfind('\n', s.size() - 2);
  return from == std::string::npos ? s : s.substr(from + 1);
}

std::string visible(const std::string& s) {
  std::string v;
  // Unsigned, so a byte such as 0xe9 prints as two hex digits and not as a sign-extended negative.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      v += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      v += hex;
    }
  }
  return v;
}

std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Never beyond either string's end, so substr cannot throw; i = 100 shows bytes 60 to 139.
  const std::size_t from = i < 40 ? 0 : i - 40;
  return "at byte " + std::to_string(i) + ": got \"" + visible(got.substr(from, 80)) + "\", want \"" +
         visible(want.substr(from, 80)) + "\"";
}

Cross plainSearchAt(PointSpan points, long long second, std::ostream& progress) {
  // The clock's seconds, sign-extended to 64 bits, as the program seeds.
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(second));
  ParamVector best(3, 0.0);
  const double f = swarmSearchWith(
      {{0.0, 0.0, -0.2}, {300.0, 300.0, 1.6}}, best,
      [&points](const ParamVector& p) { return crossFitness(points, p); }, progress, random);
  return Cross{best[0], best[1], best[2], f};
}

RunResult expectedRun(PointSpan points, const std::string& skipped, long long second) {
  std::ostringstream err, out;
  err << skipped;
  const Cross cross = plainSearchAt(points, second, err);
  cli::writeSummary(err, cross);
  cli::writeArms(out, cross);
  return RunResult{0, out.str(), err.str()};
}

}  // namespace morvanta_pso::internal
