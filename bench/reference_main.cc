// The program built from its plain parts: the getline reader and the
// one-candidate-at-a-time search over the literal fitness loop. Whole-run
// benchmarks measure the program against it.
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "api/search_options.h"
#include "cli/program.h"
#include "read/plain_reader.h"
#include "read/skipped_line_reports.h"
#include "search/finding.h"
#include "search/swarm.h"

namespace {

using namespace morvanta_pso;
using namespace morvanta_pso::internal;

PointSet readPlain(const std::string& path, SkippedLineSink& skipped) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Can't read datafile " + path);
  return readPlainPoints(in, skipped);
}

// One search (no restarts) with the settings' box, tunables and swarm.
SearchResult searchPlain(PointSpan points, std::int64_t second, const SearchOptions& given) {
  const Settings options = settingsOf(completeOptions(given));
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(second));
  const SearchBox box = crossSearchBox(centreBoxOf(points, options));
  const Tunables tunables = tunablesOf(options);
  std::ostream none(nullptr);
  ParamVector best(3, 0.0);
  SearchResult r;
  r.fitness = swarmSearchWith(
      box, best,
      [points, tunables](const ParamVector& p) { return crossFitness(points, p, tunables); },
      options.progress != nullptr ? *options.progress : none, random,
      SwarmSize{options.particles, options.iterations});
  r.x = best[0];
  r.y = best[1];
  r.angle = best[2];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  return morvanta_pso::cli::runProgram(argc, argv, {readPlain, searchPlain});
}
