// Seeded scenes of a known cross for the refinement's tests and its
// benchmark: two arms of n points each, uniform along +-L, Gaussian noise
// across. The generator is written out here (not <random>'s distributions)
// so that a seed gives the same points with every standard library.
#ifndef MORVANTA_CLEAN_SCENE_H_
#define MORVANTA_CLEAN_SCENE_H_

#include <cstdint>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// SplitMix64: uniform doubles in [0, 1) and standard normals (Box-Muller).
struct SceneRandom {
  std::uint64_t state;
  double uniform();
  double normal();
};

struct CleanScene {
  Cross truth{};  // fitness unset
  PointSet points;
};

// n points on each arm of the cross (x, y, angle), along-arm places
// uniform over [-halfLength, halfLength], across-arm noise of SD sigma;
// the arms' points interleaved, first arm first.
CleanScene makeCleanScene(SceneRandom& random, double x, double y, double angle, std::size_t perArm,
                          double halfLength, double sigma);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CLEAN_SCENE_H_
