// The table of search methods. A method is a row here and a run function
// that turns the settings into what the method itself reads.
#include "search/method.h"

#include <algorithm>
#include <cstdint>

#include "certify/certified_search.h"
#include "search/cross_search.h"
#include "search/robust_search.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

namespace {

// A search that draws: the seed's bits are those of the second,
// sign-extended to 64 bits.
template <double (*search)(PointSpan, const SearchBox&, ParamVector&, std::uint64_t&,
                           const Settings&, std::uint64_t*)>
SearchOutcome drawingSearch(PointSpan points, const CentreBox& centres, std::int64_t seed,
                            const Settings& settings) {
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(seed));
  ParamVector best(3, 0.0);
  SearchOutcome o;
  o.cross.fitness =
      search(points, crossSearchBox(centres), best, random, settings, &o.evaluations);
  o.cross.x = best[0];
  o.cross.y = best[1];
  o.cross.angle = best[2];
  return o;
}

SearchOutcome certifiedRun(PointSpan points, const CentreBox& centres, std::int64_t,
                           const Settings& settings) {
  CertifiedOptions mine;
  mine.tunables = Tunables{settings.inlierDistance, settings.radius};
  mine.threads = std::max(1, settings.threads);
  mine.gap = settings.gap;
  mine.timeLimit = settings.timeLimit;
  mine.memoryLimit = settings.memoryLimit;
  mine.progress = settings.progress;
  mine.stop = settings.stop;
  if (settings.iterationDone != nullptr) {
    // Rounds count from 1 for the caller, as iterations do.
    mine.roundDone = [&settings](std::uint64_t round, double best, double) {
      settings.iterationDone(settings.iterationContext,
                             static_cast<int>(std::min<std::uint64_t>(round + 1, INT32_MAX)), best);
    };
  }
  const CertifiedOutcome proof = certifiedSearch(points, centres, mine);
  SearchOutcome o;
  o.cross = proof.cross;
  o.evaluations = proof.evaluations;
  o.status = proof.timedOut             ? SearchStatus::timeLimit
             : proof.memoryLimitReached ? SearchStatus::memoryLimit
             : proof.cellsAtFloor       ? SearchStatus::resolutionLimit
                                        : SearchStatus::proven;
  o.certified = true;
  o.certificate = {proof.upperBound, proof.cells, proof.pointVisits};
  return o;
}

const Method methodTable[] = {
    {SearchMethod::swarm, "swarm", drawingSearch<searchCrosses>, threadsToUse,
     swarmSize | restartCount, false},
    {SearchMethod::robust, "robust", drawingSearch<robustSearch>, threadsToUse,
     swarmSize | restartCount, false},
    // One proof, the same for every seed: restarts would only repeat it.
    {SearchMethod::certified, "certified", certifiedRun, certifiedThreadsToUse,
     proofLimits, true},
};

}  // namespace

MethodList methods() { return {methodTable, sizeof methodTable / sizeof methodTable[0]}; }

const Method* methodOf(SearchMethod id) {
  for (const Method& m : methods()) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const Method* methodNamed(const std::string& name) {
  for (const Method& m : methods()) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

std::string methodNameList(const char* quote) {
  std::string list;
  const MethodList all = methods();
  for (std::size_t i = 0; i < all.size; ++i) {
    if (i > 0) list += i + 1 == all.size ? " or " : ", ";
    list += std::string(quote) + all.first[i].name + quote;
  }
  return list;
}

}  // namespace morvanta_pso::internal
