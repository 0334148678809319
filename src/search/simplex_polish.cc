/*
 * Runs the Nelder-Mead simplex as a state machine that never calls the scorer itself: the caller
 * scores wanted(), hands the scores to take(), and repeats until done(). A run scores its corners,
 * then goes round planStep() and the tries, with a shrink where no try helps, until endRun()
 * starts a fresh run or finishes. Geometry uses the free positions, scores belong to the placed
 * ones, and each vertex carries both. The budget is checked before each request.
 */
#include "search/simplex_polish.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace morvanta_pso::internal {

namespace {

constexpr double settled = 1e-3;  // of a step: the simplex has closed

// The point at `from` for t = 0 and at `to` for t = 1; a negative t lies beyond `from`, on the
// side away from `to`.
ParamVector along(const ParamVector& from, const ParamVector& to, double t) {
  ParamVector p(from.size());
  for (std::size_t d = 0; d < from.size(); ++d) p[d] = from[d] + (to[d] - from[d]) * t;
  return p;
}

}  // namespace

// Only the address of `place` is kept, so it must outlive the climb. The start's score is taken as
// given and not counted; a budget below one candidate per dimension finishes the climb here.
SimplexClimb::SimplexClimb(const ParamVector& start, double startFitness,
                           const ParamVector& steps, const Placement& place, long long budget)
    : steps_(steps), place_(&place), budget_(budget), best_{start, start, startFitness} {
  beginRun();
}

// Fills at_ and wanted_ index for index, which take() relies on. The candidates count as asked
// from here on, so callers check affords() first.
void SimplexClimb::ask(std::vector<ParamVector> at, Phase phase) {
  at_ = std::move(at);
  wanted_.clear();
  for (const ParamVector& p : at_) wanted_.push_back((*place_)(p));
  asked_ += static_cast<long long>(at_.size());
  phase_ = phase;
}

// The best vertex so far keeps its known score, so n dimensions need only n new corners for a
// simplex of n + 1.
void SimplexClimb::beginRun() {
  const std::size_t n = steps_.size();
  if (!affords(static_cast<long long>(n))) {
    phase_ = Phase::finished;
    wanted_.clear();
    return;
  }
  simplex_.assign(1, best_);
  std::vector<ParamVector> corners;
  for (std::size_t d = 0; d < n; ++d) {
    ParamVector p = best_.at;
    p[d] += steps_[d];
    corners.push_back(p);
  }
  ask(std::move(corners), Phase::corners);
}

void SimplexClimb::planStep() {
  // Best first; equal fitnesses keep their order, so the result is one order.
  std::stable_sort(simplex_.begin(), simplex_.end(),
                   [](const Vertex& a, const Vertex& b) { return a.fitness > b.fitness; });
  bool closed = true;
  for (std::size_t v = 1; v < simplex_.size() && closed; ++v) {
    for (std::size_t d = 0; d < steps_.size(); ++d) {
      closed = closed && std::fabs(simplex_[v].at[d] - simplex_[0].at[d]) <= steps_[d] * settled;
    }
  }
  // Four, as a step asks for all its tries at once, whichever of them it ends up using.
  if (closed || !affords(4)) {
    endRun();
    return;
  }
  const std::size_t n = steps_.size();
  // The centroid of all but the worst.
  ParamVector centroid(n, 0.0);
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t d = 0; d < n; ++d) centroid[d] += simplex_[v].at[d];
  }
  for (double& c : centroid) c /= static_cast<double>(n);
  const ParamVector& worst = simplex_[n].at;
  // take() reads these by position: reflected, expanded, outside, inside. With the centroid at 0
  // and the worst at 4 they lie at -4, -8, -2 and 2.
  ask({along(centroid, worst, -1.0), along(centroid, worst, -2.0), along(centroid, worst, -0.5),
       along(centroid, worst, 0.5)},
      Phase::tries);
}

// Needs simplex_[0] to be the best, which the sort in planStep() sees to. Only a strict gain
// starts another run, so a flat score cannot restart for ever.
void SimplexClimb::endRun() {
  const Vertex found = simplex_[0];
  const bool better = found.fitness > best_.fitness;
  if (better) best_ = found;
  // A simplex can close on a ridge short of the top; a fresh one from its
  // best often climbs on.
  if (better && affords(static_cast<long long>(steps_.size()) + 4)) {
    beginRun();
  } else {
    phase_ = Phase::finished;
    wanted_.clear();
  }
}

void SimplexClimb::take(const double* scores) {
  const std::size_t n = steps_.size();
  std::vector<Vertex> got;
  for (std::size_t i = 0; i < at_.size(); ++i) got.push_back({at_[i], wanted_[i], scores[i]});
  switch (phase_) {
    case Phase::corners:
      for (Vertex& v : got) simplex_.push_back(std::move(v));
      planStep();
      return;
    case Phase::shrink:
      // The best vertex stays at 0, unscored again, so the new ones fill 1 to n.
      for (std::size_t v = 1; v <= n; ++v) simplex_[v] = got[v - 1];
      planStep();
      return;
    case Phase::tries: {
      const Vertex& reflected = got[0];
      const Vertex& expanded = got[1];
      const Vertex& outside = got[2];
      const Vertex& inside = got[3];
      const double best = simplex_[0].fitness;
      const double secondWorst = simplex_[n - 1].fitness;
      const double worst = simplex_[n].fitness;
      bool shrink = false;
      // Say best 10, second worst 5, worst 2. Reflected 12 is taken, or expanded if higher still;
      // 7 is taken as it is; 3 needs an outside of at least 3; 1 needs an inside above 2.
      // Otherwise the simplex shrinks.
      if (reflected.fitness > best) {
        simplex_[n] = expanded.fitness > reflected.fitness ? expanded : reflected;
      } else if (reflected.fitness > secondWorst) {
        simplex_[n] = reflected;
      } else if (reflected.fitness > worst) {
        if (outside.fitness >= reflected.fitness) {
          simplex_[n] = outside;
        } else {
          shrink = true;
        }
      } else if (inside.fitness > worst) {
        simplex_[n] = inside;
      } else {
        shrink = true;
      }
      if (!shrink) {
        planStep();
      } else if (!affords(static_cast<long long>(n))) {
        endRun();
      } else {
        std::vector<ParamVector> shrunk;
        // Halves each vertex's distance to the best.
        for (std::size_t v = 1; v <= n; ++v) shrunk.push_back(along(simplex_[0].at, simplex_[v].at, 0.5));
        ask(std::move(shrunk), Phase::shrink);
      }
      return;
    }
    case Phase::finished:
      return;
  }
}

Polished SimplexClimb::result() const { return {best_.placed, best_.fitness, asked_}; }

Polished polishSimplex(const ParamVector& start, double startFitness, const ParamVector& steps,
                       const Placement& place, const BatchFitness& fitness, long long budget) {
  SimplexClimb climb(start, startFitness, steps, place, budget);
  std::vector<double> scores;
  while (!climb.done()) {
    // A reference into the climb, which take() refills; read it before that call.
    const std::vector<ParamVector>& wanted = climb.wanted();
    scores.resize(wanted.size());
    fitness(wanted.data(), static_cast<int>(wanted.size()), scores.data());
    climb.take(scores.data());
  }
  return climb.result();
}

}  // namespace morvanta_pso::internal
