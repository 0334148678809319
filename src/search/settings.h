// The settings of a search as the core reads them: the caller's options,
// checked and converted once where they come in (api/), with the threads
// resolved. Nothing below the API sees the public options themselves.
#ifndef MORVANTA_SETTINGS_H_
#define MORVANTA_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <ostream>

#include "morvanta_pso/types.h"

namespace morvanta_pso::internal {

struct Settings {
  // 1 or more once the API has resolved them; 0 in a test takes as many as
  // pay.
  int threads = 0;
  std::ostream* progress = nullptr;  // none when null
  const std::atomic<bool>* stop = nullptr;
  // Told as each iteration ends, where not null; what it throws ends the
  // search.
  void (*iterationDone)(void* context, int iteration, double bestFitness) = nullptr;
  void* iterationContext = nullptr;

  // The centres searched: `box`, or the points' own with boxFromPoints.
  CentreBox box;
  bool boxFromPoints = false;
  double radius = 20.0;
  double inlierDistance = 2.0;
  int particles = 30;
  int iterations = 200;
  int restarts = 1;
  double minInlierShare = 0.1;

  SearchMethod method = SearchMethod::swarm;
  double gap = 1e-6;
  double timeLimit = 0.0;
  std::uint64_t memoryLimit = 0;  // bytes; 0: the method's own budget
  bool refine = false;            // the steps after the search fit the cross again
  // The radius and distance estimated from the data, the values above
  // ignored.
  bool radiusFromPoints = false;
  bool inlierDistanceFromPoints = false;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SETTINGS_H_
