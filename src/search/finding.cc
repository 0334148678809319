#include "search/finding.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "refine/auto_settings.h"
#include "refine/cross_fit.h"
#include "search/cross_search.h"
#include "search/method.h"
#include "threads/cpu_count.h"
#include "threads/each_index.h"

namespace morvanta_pso::internal {

namespace {

// A seed's successor, as unsigned arithmetic wraps: a seed near the top of
// int64 still has restarts.
std::int64_t seedAfter(std::int64_t seed, std::uint64_t steps) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(seed) + steps);
}

// The time the searches of one finding have in all: a time limit is the
// run's, not each search's, so that settings estimated with searches on
// the way still end the run near its limit. The searches on the way have
// half of it; the last search has what is left, and a search given no
// time left still ends at once with the best it has.
struct TimeBudget {
  bool limited = false;
  std::chrono::steady_clock::time_point end;

  static TimeBudget of(double seconds) {
    TimeBudget b;
    b.limited = seconds > 0;
    if (b.limited) {
      b.end = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(seconds));
    }
    return b;
  }
  // Half of what is left, for the searches on the way.
  TimeBudget half() const {
    if (!limited) return *this;
    TimeBudget b = *this;
    b.end = std::chrono::steady_clock::now() + (end - std::chrono::steady_clock::now()) / 2;
    return b;
  }
  bool spent() const { return limited && std::chrono::steady_clock::now() >= end; }
  // The time limit of the next search: 0 (none) where there is no limit,
  // else the time left, and never 0 itself.
  double limitLeft() const {
    if (!limited) return 0.0;
    const std::chrono::duration<double> left = end - std::chrono::steady_clock::now();
    return std::max(left.count(), 1e-3);
  }
};

struct Attempt {
  SearchOutcome outcome;
  // Null unless the search threw. An exception leaving a std::thread's function would end the
  // program, so it travels back here instead.
  std::exception_ptr failure;
};

// The restarts, side by side where there are threads for them: each search
// gets its share of the threads, and the results do not depend on how they
// are shared. Only the first search writes progress.
std::vector<Attempt> searchAll(const Method& method, PointSpan points, const CentreBox& centres,
                               std::int64_t seed, const Settings& settings) {
  const int restarts = settings.restarts;
  std::vector<Attempt> attempts(static_cast<std::size_t>(restarts));
  const int threads =
      settings.threads > 0 ? settings.threads : threadsFor(points.size(), usableCpus());
  const int together = std::max(1, std::min(restarts, threads));
  Settings each = settings;
  each.threads = std::max(1, threads / together);
  auto run = [&](int i) {
    Settings mine = each;
    if (i != 0) {
      mine.progress = nullptr;
      mine.iterationDone = nullptr;
    }
    try {
      attempts[static_cast<std::size_t>(i)].outcome =
          method.run(points, centres, seedAfter(seed, static_cast<std::uint64_t>(i)), mine);
    } catch (...) {
      attempts[static_cast<std::size_t>(i)].failure = std::current_exception();
    }
  };
  if (together == 1) {
    for (int i = 0; i < restarts; ++i) run(i);
  } else {
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    auto work = [&] {
      for (int i; (i = next.fetch_add(1)) < restarts;) run(i);
    };
    try {
      for (int t = 1; t < together; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the restarts run on the threads there are.
    }
    work();
    for (std::thread& t : workers) t.join();
  }
  for (const Attempt& a : attempts) {
    if (a.failure) std::rethrow_exception(a.failure);
  }
  return attempts;
}

// The method's outcome for `seed`: the best of its restarts (the first of
// equal fitnesses; the seed of the one that found it, the evaluations of
// all), or its one run.
SearchResult resultOf(const Method& method, PointSpan points, const CentreBox& centres,
                      std::int64_t seed, const Settings& settings) {
  SearchResult r;
  SearchOutcome best;
  if ((method.uses & restartCount) != 0) {
    const std::vector<Attempt> attempts = searchAll(method, points, centres, seed, settings);
    std::size_t winner = 0;
    std::uint64_t evaluations = 0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      evaluations += attempts[i].outcome.evaluations;
      if (attempts[i].outcome.cross.fitness > attempts[winner].outcome.cross.fitness) winner = i;
    }
    best = attempts[winner].outcome;
    best.evaluations = evaluations;
    r.seed = seedAfter(seed, winner);
  } else {
    Settings mine = settings;
    mine.threads = std::max(1, settings.threads);
    best = method.run(points, centres, seed, mine);
    r.seed = seed;
  }
  static_cast<Cross&>(r) = best.cross;
  r.evaluations = best.evaluations;
  r.status = best.status;
  r.timedOut = best.status == SearchStatus::timeLimit;
  if (best.certified) {
    r.upperBound = best.certificate.upperBound;
    r.cells = best.certificate.cells;
    r.pointVisits = best.certificate.pointVisits;
  }
  return r;
}

// Many points are gone over in slices on the search's threads (a count is
// the same in any order, a point's label its own): one thread reads a
// million points' memory in milliseconds.
constexpr std::size_t slicedFrom = 1000000;

int threadsOf(PointSpan points, const Settings& settings) {
  return settings.threads > 0 ? settings.threads : threadsFor(points.size(), usableCpus());
}

template <typename Count>
std::size_t countInSlices(PointSpan points, const Settings& settings, Count&& count) {
  std::atomic<std::size_t> total{0};
  runSlices(points.size(), threadsOf(points, settings), slicedFrom,
            [&](std::size_t begin, std::size_t end) {
              total += count(PointSpan(points.data() + begin, end - begin));
            });
  return total.load();
}

// With settings.refine, the cross fitted again to its inliers by least
// squares, with its uncertainty; the method's cross is kept as `searched`.
void refine(PointSpan points, const Settings& settings, const CentreBox&, SearchResult& r) {
  r.searched = r;
  if (!settings.refine) return;
  const CrossFit fit = refineCross(points, r, tunablesOf(settings),
                                   points.size() >= slicedFrom ? threadsOf(points, settings) : 1);
  if (!fit.refined) return;
  static_cast<Cross&>(r) = fit.cross;
  r.refined = true;
  r.sigma = fit.sigma;
  r.xError = fit.standardError[0];
  r.yError = fit.standardError[1];
  r.angleError = fit.standardError[2];
  for (int i = 0; i < fitParameters; ++i) {
    for (int j = 0; j < fitParameters; ++j) r.covariance[i][j] = fit.covariance[i][j];
  }
}

// The report on the cross found: its inliers, the points outside the box,
// and what may make it untrustworthy.
void report(PointSpan points, const Settings& settings, const CentreBox& centres,
            SearchResult& r) {
  r.box = centres;
  r.radius = settings.radius;
  r.inlierDistance = settings.inlierDistance;
  r.method = settings.method;
  r.canonicalAngle = canonicalAngle(r.angle);
  r.points = points.size();
  const Tunables tunables = tunablesOf(settings);
  r.inliers = countInSlices(points, settings, [&](PointSpan slice) {
    return classifyPoints(slice, {r.x, r.y, r.angle}, tunables, nullptr);
  });
  r.pointsOutsideBox = countInSlices(
      points, settings, [&](PointSpan slice) { return pointsOutside(slice, centres); });
  if (points.empty()) r.warnings |= noPoints;
  if (r.pointsOutsideBox > 0) r.warnings |= pointsOutsideBox;
  if (!points.empty() && r.inliers == 0) r.warnings |= noInliers;
  if (static_cast<double>(r.inliers) <
      settings.minInlierShare * static_cast<double>(points.size())) {
    r.warnings |= fewInliers;
  }
  if (r.status == SearchStatus::timeLimit || r.status == SearchStatus::memoryLimit ||
      r.status == SearchStatus::resolutionLimit) {
    r.warnings |= notProven;
  }
}

// The steps after the method, in order, each on the result so far. A step
// that changes the cross comes before the report, which describes the cross
// given back.
using Step = void (*)(PointSpan points, const Settings& settings, const CentreBox& centres,
                      SearchResult& result);
const Step afterSearch[] = {refine, report};

// How many times the search runs with settings estimated afresh before the
// last estimate is taken as it is: the estimates settle in two or three.
constexpr int estimateRounds = 6;
// The same for each rung of first radii, where the radius comes from the
// data too: a rung near the arms settles in one or two, and one far from
// them is outdone by another.
constexpr int rungRounds = 3;

// Whether two estimates are the same to a thousandth: the search would find
// the same cross with either.
bool settled(const Tunables& a, const Tunables& b, double within = 1e-3) {
  return std::fabs(a.inlierDistance - b.inlierDistance) <= within * b.inlierDistance &&
         std::fabs(a.crossRadius - b.crossRadius) <= within * b.crossRadius;
}

// Two rungs in a row that come to settings this close have found the same
// cross, and the rungs below would find it or a piece of it.
constexpr double sameRungs = 1e-2;

struct Settling {
  Tunables tunables;       // the last estimate
  Cross found;             // the cross found with the settings before it
  Tunables used;           // those settings
  bool estimated = false;  // false where no search's cross gave an estimate
};

// The crosses the searches for the settings found, in the order found: a
// cross the search at the settings chosen misses may be among them.
using Tried = std::vector<Cross>;

// From `first`, searched and estimated again from the cross found until the
// settings stand still or `rounds` searches have run.
Settling settle(PointSpan points, std::int64_t seed, const Settings& given, const Tunables& first,
                int rounds, const TimeBudget& budget, Tried& tried) {
  Settings quiet = given;
  quiet.progress = nullptr;
  quiet.iterationDone = nullptr;
  quiet.refine = false;
  auto take = [&](const Tunables& t) {
    if (given.radiusFromPoints) quiet.radius = t.crossRadius;
    if (given.inlierDistanceFromPoints) quiet.inlierDistance = t.inlierDistance;
  };
  take(first);
  Settling out{tunablesOf(quiet), {}, tunablesOf(quiet), false};
  for (int round = 0; round < rounds; ++round) {
    // The first round always: a rung needs a cross to be a candidate.
    if (round > 0 && budget.spent()) break;
    quiet.timeLimit = budget.limitLeft();
    const CentreBox centres = centreBoxOf(points, quiet);
    // Each search on the way with a seed of its own, after the seeds of
    // the final search's restarts: the same seed at nearby settings would
    // mostly miss where the one before missed.
    const std::uint64_t before = static_cast<std::uint64_t>(tried.size()) + 1;
    const std::int64_t mine = seedAfter(seed, before * static_cast<std::uint64_t>(given.restarts));
    const SearchResult found = resultOf(*methodOf(quiet.method), points, centres, mine, quiet);
    out.found = found;
    tried.push_back(found);
    const EstimatedTunables next = estimateTunables(points, found, tunablesOf(quiet));
    if (!next.estimated) break;
    out.estimated = true;
    const Tunables was = tunablesOf(quiet);
    out.used = was;
    take(next.tunables);
    out.tunables = tunablesOf(quiet);
    if (settled(out.tunables, was)) break;
  }
  return out;
}

// The rungs' crosses, and the settings each was found with and estimated
// from it, as candidates for the settings chosen.
struct Candidate {
  Tunables tunables;
  Cross found;
  BandMeasure band;
  // Estimated from the points (not a rung's first guess), with at least
  // leastCandidateInliers in the band: a speck of a few points close by
  // chance is densest of all.
  bool measured;
};

// Twice the inliers an estimate needs: the estimate's share for each line.
// Fewer, and a band a few times as long as it is wide, with a dozen points
// of two arms of 25 somewhere along them, comes out densest.
constexpr std::size_t leastCandidateInliers = 2 * minEstimateInliers;
// A candidate whose band's evidence is below this share of the most any
// band has is not taken for the cross: a small band on an arm, narrower
// than the noise, is densest.
constexpr double leastEvidenceShare = 0.2;
// How much longer the estimate may make a radius for its band to count as
// closed: the estimate's band is twice as wide and long, and takes in the
// background near a thick stroke's end (5-20 % longer); along a line it
// takes in twice the length.
constexpr double growthOfAnOpenBand = 0.5;

// Whether the estimate from the candidate's cross, with its settings, does
// not lengthen the radius by more than growthOfAnOpenBand: the band ends
// where the points do. Past crossing lines of clutter it doubles, round
// after round.
bool closed(PointSpan points, const Candidate& c) {
  const EstimatedTunables next = estimateTunables(points, c.found, c.tunables);
  return next.estimated &&
         next.tunables.crossRadius <= (1.0 + growthOfAnOpenBand) * c.tunables.crossRadius;
}

// Whether `a` and `b` found the same cross: the centres within the
// narrower of their distances of each other, the angles within the angle
// that distance spans at the shorter radius.
bool sameCross(const Candidate& a, const Candidate& b) {
  const double d = std::min(a.tunables.inlierDistance, b.tunables.inlierDistance);
  const double r = std::min(a.tunables.crossRadius, b.tunables.crossRadius);
  const double dx = a.found.x - b.found.x;
  const double dy = a.found.y - b.found.y;
  return dx * dx + dy * dy <= d * d &&
         std::fabs(canonicalAngle(a.found.angle - b.found.angle)) * r <= d;
}

// The cross is the one whose band is densest against the points' mean
// (clutter lines that cross make a cross with more points than the true
// one, but thinner), among the bands with evidence enough. Its settings
// are those of every closed band that found it whose band explains the
// points best: a band narrower than the noise or shorter than the arms is
// as dense or denser, but leaves points out. The candidates measured, or
// all where none is.
Tunables choose(PointSpan points, const std::vector<Candidate>& candidates) {
  bool anyMeasured = false;
  double most = 0.0;
  for (const Candidate& c : candidates) anyMeasured = anyMeasured || c.measured;
  auto counts = [&](const Candidate& c) { return c.measured || !anyMeasured; };
  for (const Candidate& c : candidates) {
    if (counts(c)) most = std::max(most, c.band.evidence);
  }
  const Candidate* densest = nullptr;
  for (const Candidate& c : candidates) {
    if (!counts(c) || c.band.evidence < leastEvidenceShare * most) continue;
    if (densest == nullptr || c.band.contrast > densest->band.contrast) densest = &c;
  }
  if (densest == nullptr) return candidates.front().tunables;
  const Candidate* best = densest;
  for (const Candidate& c : candidates) {
    if (counts(c) && c.band.evidence > best->band.evidence && sameCross(c, *densest) &&
        closed(points, c)) {
      best = &c;
    }
  }
  return best->tunables;
}

// The settings with the radius and distance the data asks for, where they
// are to come from it: a first guess from the points, then searched and
// estimated again from the cross found until they stand still. With the
// radius from the data, from each of a ladder of first radii, choosing
// among the rungs' settings as above.
Settings settingsFromPoints(PointSpan points, std::int64_t seed, const Settings& given,
                            const TimeBudget& budget, Tried& tried) {
  Settings s = given;
  if (!given.radiusFromPoints && !given.inlierDistanceFromPoints) return s;
  Tunables chosen;
  CentreBox bounds;
  if (given.radiusFromPoints && boundsOf(points, bounds)) {
    std::vector<Candidate> candidates;
    Settling above;
    const std::vector<Tunables> ladder = firstLadder(points);
    for (std::size_t k = 0; k < ladder.size(); ++k) {
      if (k > 0 && budget.spent()) break;
      const Settling here = settle(points, seed, given, ladder[k], rungRounds, budget, tried);
      // The settings the cross was found with are a candidate too: where
      // clutter lies along the arms' lines the estimate can grow past them
      // round by round, the cross still the one found before.
      for (const Tunables& t : {here.tunables, here.used}) {
        const BandMeasure band = measureBand(points, here.found, t, bounds);
        candidates.push_back(
            {t, here.found, band, here.estimated && band.inliers >= leastCandidateInliers});
      }
      if (k > 0 && settled(here.tunables, above.tunables, sameRungs)) break;
      above = here;
    }
    chosen = choose(points, candidates);
  } else {
    chosen = settle(points, seed, given, firstTunables(points), estimateRounds, budget, tried)
                 .tunables;
  }
  s.radius = chosen.crossRadius;
  s.inlierDistance = chosen.inlierDistance;
  return s;
}

// The best of the search at the settings chosen and the crosses tried on
// the way to them, each scored with those settings: a swarm run misses a
// cross now and then, and the rounds before it are as many runs more. Not
// for a method that proves its cross, whose proof is of the one it gives.
void keepBestTried(PointSpan points, const Settings& settings, const CentreBox& centres,
                   const Tried& tried, SearchResult& r) {
  if (methodOf(settings.method)->certifies) return;
  for (const Cross& c : tried) {
    if (!(c.x >= centres.xMin && c.x <= centres.xMax && c.y >= centres.yMin &&
          c.y <= centres.yMax)) {
      continue;
    }
    const double f = crossFitness(points, {c.x, c.y, c.angle}, tunablesOf(settings));
    if (f > r.fitness) static_cast<Cross&>(r) = {c.x, c.y, c.angle, f};
  }
}

}  // namespace

Tunables tunablesOf(const Settings& settings) {
  return Tunables{settings.inlierDistance, settings.radius};
}

CentreBox centreBoxOf(PointSpan points, const Settings& settings) {
  return settings.boxFromPoints ? centreBoxAround(points, settings.radius) : settings.box;
}

SearchResult findBestCross(PointSpan points, std::int64_t seed, const Settings& given) {
  const TimeBudget budget = TimeBudget::of(given.timeLimit);
  Tried tried;
  Settings settings = settingsFromPoints(points, seed, given, budget.half(), tried);
  settings.timeLimit = budget.limitLeft();
  const CentreBox centres = centreBoxOf(points, settings);
  SearchResult r = resultOf(*methodOf(settings.method), points, centres, seed, settings);
  keepBestTried(points, settings, centres, tried, r);
  for (const Step step : afterSearch) step(points, settings, centres, r);
  return r;
}

std::vector<SearchResult> findSeveralCrosses(PointSpan points, std::size_t k, std::int64_t seed,
                                             const Settings& settings) {
  std::vector<SearchResult> found;
  PointSet left(points.begin(), points.end());
  std::vector<std::int8_t> labels;
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t step = static_cast<std::uint64_t>(settings.restarts) * i;
    SearchResult r = findBestCross(left, seedAfter(seed, step), settings);
    if (r.inliers == 0) break;
    labels.resize(left.size());
    // With the settings the cross was found with: from the data, they may
    // differ from the ones given.
    classifyPoints(left, {r.x, r.y, r.angle}, Tunables{r.inlierDistance, r.radius}, labels.data());
    std::size_t kept = 0;
    for (std::size_t j = 0; j < left.size(); ++j) {
      if (labels[j] == 0) left[kept++] = left[j];
    }
    left.resize(kept);
    found.push_back(r);
  }
  return found;
}

}  // namespace morvanta_pso::internal
