#include "search/simplex_polish.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace morvanta_pso::internal {

namespace {

struct Vertex {
  ParamVector at;      // where the simplex has it
  ParamVector placed;  // what was scored
  double fitness;
};

constexpr double settled = 1e-3;  // of a step: the simplex has closed

// Best first; equal fitnesses keep their order, so the result is one order.
void order(std::vector<Vertex>& simplex) {
  std::stable_sort(simplex.begin(), simplex.end(),
                   [](const Vertex& a, const Vertex& b) { return a.fitness > b.fitness; });
}

bool closed(const std::vector<Vertex>& simplex, const ParamVector& steps) {
  for (std::size_t v = 1; v < simplex.size(); ++v) {
    for (std::size_t d = 0; d < steps.size(); ++d) {
      if (std::fabs(simplex[v].at[d] - simplex[0].at[d]) > steps[d] * settled) return false;
    }
  }
  return true;
}

ParamVector along(const ParamVector& from, const ParamVector& to, double t) {
  ParamVector p(from.size());
  for (std::size_t d = 0; d < from.size(); ++d) p[d] = from[d] + (to[d] - from[d]) * t;
  return p;
}

class Simplex {
 public:
  Simplex(const Placement& place, const BatchFitness& fitness, long long budget,
          const std::function<void()>& afterStep)
      : place_(place), fitness_(fitness), budget_(budget), afterStep_(afterStep) {}

  long long asked() const { return asked_; }
  bool affords(long long count) const { return asked_ + count <= budget_; }

  // Scores the points `at`, in order.
  std::vector<Vertex> score(const std::vector<ParamVector>& at) {
    std::vector<Vertex> out;
    std::vector<ParamVector> placed;
    for (const ParamVector& p : at) placed.push_back(place_(p));
    std::vector<double> scores(at.size());
    fitness_(placed.data(), static_cast<int>(placed.size()), scores.data());
    asked_ += static_cast<long long>(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) out.push_back({at[i], placed[i], scores[i]});
    afterStep_();
    return out;
  }

  // One run from `start` until the simplex closes or the budget ends; the
  // best vertex.
  Vertex run(const Vertex& start, const ParamVector& steps) {
    const std::size_t n = steps.size();
    std::vector<ParamVector> corners;
    for (std::size_t d = 0; d < n; ++d) {
      ParamVector p = start.at;
      p[d] += steps[d];
      corners.push_back(p);
    }
    std::vector<Vertex> simplex{start};
    if (!affords(static_cast<long long>(n))) return start;
    for (Vertex& v : score(corners)) simplex.push_back(v);
    order(simplex);
    while (!closed(simplex, steps) && affords(4)) {
      // The centroid of all but the worst.
      ParamVector centroid(n, 0.0);
      for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t d = 0; d < n; ++d) centroid[d] += simplex[v].at[d];
      }
      for (double& c : centroid) c /= static_cast<double>(n);
      const Vertex& worst = simplex[n];
      const std::vector<Vertex> tries =
          score({along(centroid, worst.at, -1.0), along(centroid, worst.at, -2.0),
                 along(centroid, worst.at, -0.5), along(centroid, worst.at, 0.5)});
      const Vertex& reflected = tries[0];
      const Vertex& expanded = tries[1];
      const Vertex& outside = tries[2];
      const Vertex& inside = tries[3];
      const double best = simplex[0].fitness;
      const double secondWorst = simplex[n - 1].fitness;
      bool shrink = false;
      if (reflected.fitness > best) {
        simplex[n] = expanded.fitness > reflected.fitness ? expanded : reflected;
      } else if (reflected.fitness > secondWorst) {
        simplex[n] = reflected;
      } else if (reflected.fitness > worst.fitness) {
        if (outside.fitness >= reflected.fitness) {
          simplex[n] = outside;
        } else {
          shrink = true;
        }
      } else if (inside.fitness > worst.fitness) {
        simplex[n] = inside;
      } else {
        shrink = true;
      }
      if (shrink) {
        if (!affords(static_cast<long long>(n))) break;
        std::vector<ParamVector> shrunk;
        for (std::size_t v = 1; v <= n; ++v) {
          shrunk.push_back(along(simplex[0].at, simplex[v].at, 0.5));
        }
        const std::vector<Vertex> moved = score(shrunk);
        for (std::size_t v = 1; v <= n; ++v) simplex[v] = moved[v - 1];
      }
      order(simplex);
    }
    return simplex[0];
  }

 private:
  const Placement& place_;
  const BatchFitness& fitness_;
  long long budget_;
  const std::function<void()>& afterStep_;
  long long asked_ = 0;
};

}  // namespace

Polished polishSimplex(const ParamVector& start, double startFitness, const ParamVector& steps,
                       const Placement& place, const BatchFitness& fitness, long long budget,
                       const std::function<void()>& afterStep) {
  Simplex simplex(place, fitness, budget, afterStep);
  Vertex best{start, start, startFitness};
  // A simplex can close on a ridge short of the top; a fresh one from its
  // best often climbs on.
  for (;;) {
    const Vertex found = simplex.run(best, steps);
    const bool better = found.fitness > best.fitness;
    if (better) best = found;
    if (!better || !simplex.affords(static_cast<long long>(steps.size()) + 4)) break;
  }
  return {best.placed, best.fitness, simplex.asked()};
}

}  // namespace morvanta_pso::internal
