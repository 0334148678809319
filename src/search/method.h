// The search methods, one row each in one table: what a method is called,
// how it runs, the threads that pay for it, and the settings of its own it
// reads (whether it repeats with the restarts among them). The program, the
// library and the module take the methods' names from here.
#ifndef MORVANTA_METHOD_H_
#define MORVANTA_METHOD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/cross_model.h"
#include "search/settings.h"

namespace morvanta_pso::internal {

// What a proof adds: no cross with its centre in the box scores above
// upperBound; the cells split and the visits of points to cells made.
struct Certificate {
  double upperBound = 0.0;
  std::uint64_t cells = 0;
  std::uint64_t pointVisits = 0;
};

// What every method gives back.
struct SearchOutcome {
  Cross cross{};  // its fitness is crossFitness's of it
  std::uint64_t evaluations = 0;
  SearchStatus status = SearchStatus::finished;
  bool certified = false;  // whether `certificate` holds one
  Certificate certificate;
};

enum MethodSetting : unsigned {
  swarmSize = 1u << 0,    // particles and iterations
  restartCount = 1u << 1, // restarts
  proofLimits = 1u << 2,  // gap, time limit, memory limit
};

struct Method {
  SearchMethod id;
  const char* name;
  // Searches the centres `centres` (resolved from the settings) with the
  // random draws seeded from `seed`, on settings.threads threads (1 or
  // more).
  SearchOutcome (*run)(PointSpan points, const CentreBox& centres, std::int64_t seed,
                       const Settings& settings);
  // The threads a search of `points` takes when asked for `asked` (0: as
  // many as pay) with `cpus` to run on.
  int (*threadsToUse)(int asked, std::size_t points, int cpus);
  // The settings of its own it reads (MethodSetting bits), beyond the box
  // and the score's: the program refuses the options of the others. One
  // that reads restartCount is repeated with seeds seed, seed + 1, ...; one
  // that does not runs once whatever the restarts.
  unsigned uses;
  // Whether its outcome holds a certificate (the program writes it after
  // the summary line).
  bool certifies;
};

// Every method, in the order of SearchMethod.
struct MethodList {
  const Method* first;
  std::size_t size;
  const Method* begin() const { return first; }
  const Method* end() const { return first + size; }
};
MethodList methods();

// The row of `id`, or null for a value SearchMethod has no method for.
const Method* methodOf(SearchMethod id);

// The row named `name`, or null.
const Method* methodNamed(const std::string& name);

// The names as a list for messages: "swarm, robust or certified".
std::string methodNameList(const char* quote = "");

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_METHOD_H_
