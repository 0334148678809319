/*
 * Builds seeded scenes from one generator whose state the caller holds: each point takes three
 * uniform draws, one for its place along the arm and two for its noise, so a second scene from the
 * same generator carries on the sequence.
 */
#include "refine/clean_scene.h"

#include <cmath>

namespace morvanta_pso::internal {

namespace {
constexpr double pi = 3.14159265358979323846;
}  // namespace

double SceneRandom::uniform() {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never rounds up
  // to 1.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double SceneRandom::normal() {
  // 1 - u is in (0, 1]: the logarithm is finite.
  const double u = 1.0 - uniform();
  const double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * pi * v);
}

CleanScene makeCleanScene(SceneRandom& random, double x, double y, double angle, std::size_t perArm,
                          double halfLength, double sigma) {
  CleanScene scene;
  scene.truth = {x, y, angle, 0.0};
  scene.points.reserve(2 * perArm);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (std::size_t i = 0; i < 2 * perArm; ++i) {
    // The place is drawn before the noise, even when sigma is 0; swapping the two changes the
    // points a seed gives. A draw of 0.75 with halfLength 2 gives t = 1.
    const double t = (2.0 * random.uniform() - 1.0) * halfLength;
    const double e = sigma * random.normal();
    // Along u = (c, s) with noise along w = (-s, c), or the other way round.
    if (i % 2 == 0) {
      scene.points.push_back({x + t * c - e * s, y + t * s + e * c});
    } else {
      scene.points.push_back({x - t * s + e * c, y + t * c + e * s});
    }
  }
  return scene;
}

}  // namespace morvanta_pso::internal
