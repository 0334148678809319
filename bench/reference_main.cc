// The program built from its plain parts: the getline reader and the
// one-candidate-at-a-time search over the literal fitness loop. Whole-run
// benchmarks measure the program against it.
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "cli/program.h"
#include "read/plain_reader.h"
#include "read/skipped_line_reports.h"
#include "search/swarm.h"

namespace {

using namespace morvanta_pso;
using namespace morvanta_pso::internal;

PointSet readPlain(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Can't read datafile " + path);
  SkippedLineReports reports(std::cerr);
  return readPlainPoints(in, reports);
}

Cross searchPlain(PointSpan points, std::int64_t second) {
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(second));
  const SearchBox box = crossSearchBox();
  ParamVector best(3, 0.0);
  const double fitness = swarmSearchWith(
      box.lower, box.upper, best, [points](const ParamVector& p) { return crossFitness(points, p); },
      std::cerr, random);
  return Cross{best[0], best[1], best[2], fitness};
}

}  // namespace

int main(int argc, char** argv) {
  return morvanta_pso::cli::runProgram(argc, argv, {readPlain, searchPlain});
}
