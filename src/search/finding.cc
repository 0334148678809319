#include "search/finding.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "certify/certified_search.h"
#include "search/cross_search.h"
#include "search/robust_search.h"
#include "search/swarm.h"
#include "threads/cpu_count.h"

namespace morvanta_pso::internal {

namespace {

// A seed's successor, as unsigned arithmetic wraps: a seed near the top of
// int64 still has restarts.
std::int64_t seedAfter(std::int64_t seed, std::uint64_t steps) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(seed) + steps);
}

struct Attempt {
  Cross cross{};
  std::uint64_t evaluations = 0;
  std::exception_ptr failure;
};

Attempt searchOnce(PointSpan points, const SearchBox& box, std::int64_t seed,
                   const SearchOptions& options) {
  // A certified search is one, whatever the restarts: findBestCross runs it.
  if (options.method == SearchMethod::certified) {
    throw std::invalid_argument("a certified search runs once, not as restarts");
  }
  Attempt a;
  // The seed's bits are those of the second, sign-extended to 64 bits.
  std::uint64_t random = 0;
  seedRandom(random, static_cast<std::uint64_t>(seed));
  ParamVector best(3, 0.0);
  a.cross.fitness = options.method == SearchMethod::robust
                        ? robustSearch(points, box, best, random, options, &a.evaluations)
                        : searchCrosses(points, box, best, random, options, &a.evaluations);
  a.cross.x = best[0];
  a.cross.y = best[1];
  a.cross.angle = best[2];
  return a;
}

// The restarts, side by side where there are threads for them: each search
// gets its share of the threads, and the results do not depend on how they
// are shared. Only the first search writes progress.
std::vector<Attempt> searchAll(PointSpan points, const SearchBox& box, std::int64_t seed,
                               const SearchOptions& options) {
  const int restarts = options.restarts;
  std::vector<Attempt> attempts(static_cast<std::size_t>(restarts));
  const int threads =
      options.threads > 0 ? options.threads : threadsFor(points.size(), usableCpus());
  const int together = std::max(1, std::min(restarts, threads));
  SearchOptions each = options;
  each.threads = std::max(1, threads / together);
  auto run = [&](int i) {
    SearchOptions mine = each;
    if (i != 0) {
      mine.progress = nullptr;
      mine.iterationDone = nullptr;
    }
    try {
      attempts[static_cast<std::size_t>(i)] =
          searchOnce(points, box, seedAfter(seed, static_cast<std::uint64_t>(i)), mine);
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

}  // namespace

Tunables tunablesOf(const SearchOptions& options) {
  return Tunables{options.inlierDistance, options.radius};
}

CentreBox centreBoxOf(PointSpan points, const SearchOptions& options) {
  return options.boxFromPoints ? centreBoxAround(points, options.radius) : options.box;
}

SearchResult findBestCross(PointSpan points, std::int64_t seed, const SearchOptions& options) {
  const CentreBox centres = centreBoxOf(points, options);
  SearchResult r;
  if (options.method == SearchMethod::certified) {
    // One proof, the same for every seed: restarts would repeat it.
    CertifiedOptions mine;
    mine.tunables = tunablesOf(options);
    mine.threads = std::max(1, options.threads);
    mine.gap = options.gap;
    mine.timeLimit = options.timeLimit;
    mine.progress = options.progress;
    mine.stop = options.stop;
    const CertifiedOutcome proof = certifiedSearch(points, centres, mine);
    static_cast<Cross&>(r) = proof.cross;
    r.seed = seed;
    r.evaluations = proof.evaluations;
    r.upperBound = proof.upperBound;
    r.cells = proof.cells;
    r.pointVisits = proof.pointVisits;
    r.timedOut = proof.timedOut;
  } else {
    const std::vector<Attempt> attempts =
        searchAll(points, crossSearchBox(centres), seed, options);
    std::size_t winner = 0;
    std::uint64_t evaluations = 0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      evaluations += attempts[i].evaluations;
      if (attempts[i].cross.fitness > attempts[winner].cross.fitness) winner = i;
    }
    static_cast<Cross&>(r) = attempts[winner].cross;
    r.seed = seedAfter(seed, winner);
    r.evaluations = evaluations;
  }
  r.canonicalAngle = canonicalAngle(r.angle);
  r.points = points.size();
  r.inliers = classifyPoints(points, {r.x, r.y, r.angle}, tunablesOf(options), nullptr);
  r.pointsOutsideBox = pointsOutside(points, centres);
  if (points.empty()) r.warnings |= noPoints;
  if (r.pointsOutsideBox > 0) r.warnings |= pointsOutsideBox;
  if (!points.empty() && r.inliers == 0) r.warnings |= noInliers;
  if (static_cast<double>(r.inliers) < options.minInlierShare * static_cast<double>(points.size())) {
    r.warnings |= fewInliers;
  }
  return r;
}

std::vector<SearchResult> findSeveralCrosses(PointSpan points, std::size_t k, std::int64_t seed,
                                             const SearchOptions& options) {
  std::vector<SearchResult> found;
  PointSet left(points.begin(), points.end());
  std::vector<std::int8_t> labels;
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t step = static_cast<std::uint64_t>(options.restarts) * i;
    SearchResult r = findBestCross(left, seedAfter(seed, step), options);
    if (r.inliers == 0) break;
    labels.resize(left.size());
    classifyPoints(left, {r.x, r.y, r.angle}, tunablesOf(options), labels.data());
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
