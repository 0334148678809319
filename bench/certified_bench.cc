// The certified search on synthetic scenes: its time, the cells it split,
// its point visits and the gap it proved, on one thread and on all; and how
// often the default (swarm) search, over a run of seeds, reaches the
// certified fitness.
//
//   certified_bench [--sizes 500,5000,...] [--scenes cross,clutter,two,weak,gaps,noisy]
//                   [--threads 1,0] [--seeds N] [--time-limit S] [--runs R]
//                   [--swarm-threads T] [--target portable|sse2|avx2|avx512]
//                   [--gap G]
//
// --target: the widest instruction set every module takes (by default the
// widest the CPU has), to time one set's passes against another's.
// --gap: the certified search's (1e-6 by default); a wide one, such as 1,
// leaves the time it takes before and beside its cells: the seed, the
// polish and the setting up.
//
// One line per scene, size and thread count, tab-separated:
//   scene points threads seconds cells visits evaluations fitness upper gap timed_out
// then, with --seeds N > 0, one line per scene and size:
//   scene points swarm_reached N_reached/N mean_seconds S ratio R
// where the swarm runs on --swarm-threads threads (1 by default) and R is
// the certified search's time on the first of --threads over S.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"
#include "simd/targets.h"

namespace {

using morvanta_pso::Point;
constexpr double pi = 3.14159265358979323846;

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// Points along the two arms of a cross (half-length `arm`), Gaussian noise
// across them.
void addCross(std::vector<Point>& pts, std::mt19937_64& rng, std::size_t n, double cx, double cy,
              double angle, double arm, double noise) {
  std::uniform_real_distribution<double> along(-arm, arm), coin(0, 1);
  std::normal_distribution<double> across(0, noise);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = coin(rng) < 0.5 ? angle : angle + pi / 2;
    const double t = along(rng), e = across(rng);
    pts.push_back({cx + t * std::cos(a) - e * std::sin(a), cy + t * std::sin(a) + e * std::cos(a)});
  }
}

// A cross whose arms have gaps: no points from 6 to 11 along each arm's
// halves.
void addGappedCross(std::vector<Point>& pts, std::mt19937_64& rng, std::size_t n, double cx,
                    double cy, double angle, double noise) {
  std::uniform_real_distribution<double> along(-20, 20), coin(0, 1);
  std::normal_distribution<double> across(0, noise);
  for (std::size_t made = 0; made < n;) {
    const double a = coin(rng) < 0.5 ? angle : angle + pi / 2;
    const double t = along(rng), e = across(rng);
    if (std::fabs(t) > 6 && std::fabs(t) < 11) continue;
    pts.push_back({cx + t * std::cos(a) - e * std::sin(a), cy + t * std::sin(a) + e * std::cos(a)});
    ++made;
  }
}

void addUniform(std::vector<Point>& pts, std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> box(0, 300);
  for (std::size_t i = 0; i < n; ++i) pts.push_back({box(rng), box(rng)});
}

// Straight segments of clutter, 60 long, anywhere in the box.
void addLines(std::vector<Point>& pts, std::mt19937_64& rng, std::size_t n, int lines) {
  std::uniform_real_distribution<double> box(30, 270), turn(0, pi), along(-30, 30);
  std::normal_distribution<double> across(0, 0.5);
  std::vector<std::array<double, 3>> segs;
  for (int l = 0; l < lines; ++l) segs.push_back({box(rng), box(rng), turn(rng)});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = segs[i % segs.size()];
    const double t = along(rng), e = across(rng);
    pts.push_back({s[0] + t * std::cos(s[2]) - e * std::sin(s[2]),
                   s[1] + t * std::sin(s[2]) + e * std::cos(s[2])});
  }
}

std::vector<Point> scene(const std::string& name, std::size_t n) {
  std::mt19937_64 rng(20240601 + n);
  std::vector<Point> pts;
  if (name == "cross") {  // 70 % on a cross, the rest uniform
    addCross(pts, rng, n * 7 / 10, 150, 100, 0.5, 20, 0.5);
    addUniform(pts, rng, n - pts.size());
  } else if (name == "clutter") {  // 40 % cross, 40 % on 8 clutter lines, 20 % uniform
    addCross(pts, rng, n * 4 / 10, 120, 180, 0.3, 20, 0.5);
    addLines(pts, rng, n * 4 / 10, 8);
    addUniform(pts, rng, n - pts.size());
  } else if (name == "two") {  // two crosses, 40 % and 30 %, the rest uniform
    addCross(pts, rng, n * 4 / 10, 90, 90, 0.2, 20, 0.5);
    addCross(pts, rng, n * 3 / 10, 210, 200, 1.0, 20, 0.5);
    addUniform(pts, rng, n - pts.size());
  } else if (name == "weak") {  // 2 % on a cross, the rest uniform
    addCross(pts, rng, n * 2 / 100, 170, 130, 0.7, 20, 0.5);
    addUniform(pts, rng, n - pts.size());
  } else if (name == "gaps") {  // two near-equal crosses, gaps in their arms, clutter
    addGappedCross(pts, rng, n * 3 / 10, 100, 110, 0.3, 0.8);
    addGappedCross(pts, rng, n * 3 / 10, 200, 190, 1.1, 0.8);
    addLines(pts, rng, n * 2 / 10, 6);
    addUniform(pts, rng, n - pts.size());
  } else if (name == "noisy") {  // a cross under heavy noise, lines and uniform clutter
    addCross(pts, rng, n * 5 / 10, 140, 150, 0.6, 20, 1.5);
    addLines(pts, rng, n * 2 / 10, 8);
    addUniform(pts, rng, n - pts.size());
  } else {
    std::fprintf(stderr, "certified_bench: no scene '%s'\n", name.c_str());
    std::exit(2);
  }
  return pts;
}

// Sets the chosen target to the one of that name; false when there is none.
bool chooseTarget(const std::string& name) {
  namespace simd = morvanta_pso::internal::simd;
  for (const simd::Target t : {simd::Target::portable, simd::Target::sse2, simd::Target::avx2,
                               simd::Target::avx512}) {
    if (name == simd::targetName(t)) {
      simd::setChosenTargetForTest(t);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sizes = "500,5000,50000";
  std::string scenes = "cross,clutter,two,weak";
  std::string threads = "1,0";
  int seeds = 0;
  int runs = 1;
  int swarmThreads = 1;
  double timeLimit = 0;
  double gap = morvanta_pso::SearchOptions().gap;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--sizes") sizes = v;
    else if (a == "--scenes") scenes = v;
    else if (a == "--threads") threads = v;
    else if (a == "--seeds") seeds = std::atoi(v.c_str());
    else if (a == "--runs") runs = std::atoi(v.c_str());
    else if (a == "--swarm-threads") swarmThreads = std::atoi(v.c_str());
    else if (a == "--time-limit") timeLimit = std::atof(v.c_str());
    else if (a == "--gap") gap = std::atof(v.c_str());
    else if (a == "--target" && chooseTarget(v)) continue;
    else {
      std::fprintf(stderr, "certified_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::printf("scene\tpoints\tthreads\tseconds\tcells\tvisits\tevaluations\tfitness\tupper\tgap\ttimed_out\n");
  for (const std::string& sc : split(scenes)) {
    for (const std::string& sz : split(sizes)) {
      const std::size_t n = std::stoul(sz);
      const std::vector<Point> pts = scene(sc, n);
      morvanta_pso::SearchOptions o;
      o.method = morvanta_pso::SearchMethod::certified;
      o.timeLimit = timeLimit;
      o.gap = gap;
      morvanta_pso::SearchResult certified{};
      double firstTime = 0;
      for (const std::string& th : split(threads)) {
        o.threads = std::atoi(th.c_str());
        double bestTime = 1e300;
        for (int r = 0; r < runs; ++r) {
          const auto start = std::chrono::steady_clock::now();
          certified = morvanta_pso::findCross(pts, 0, o);
          const double t =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          bestTime = std::min(bestTime, t);
        }
        if (firstTime == 0) firstTime = bestTime;
        const double gap = (certified.upperBound - certified.fitness) /
                           std::max(std::fabs(certified.fitness), o.inlierDistance);
        std::printf("%s\t%zu\t%s\t%.4f\t%llu\t%llu\t%llu\t%.10g\t%.10g\t%.2e\t%d\n", sc.c_str(), n,
                    th.c_str(), bestTime, static_cast<unsigned long long>(certified.cells),
                    static_cast<unsigned long long>(certified.pointVisits),
                    static_cast<unsigned long long>(certified.evaluations), certified.fitness,
                    certified.upperBound, gap, certified.timedOut ? 1 : 0);
        std::fflush(stdout);
      }
      if (seeds > 0) {
        morvanta_pso::SearchOptions swarm;
        swarm.threads = swarmThreads;
        int reached = 0;
        double swarmTime = 0;
        for (int s = 0; s < seeds; ++s) {
          const auto start = std::chrono::steady_clock::now();
          const morvanta_pso::SearchResult r = morvanta_pso::findCross(pts, 1000 + s, swarm);
          swarmTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          reached += r.fitness >= certified.fitness - 1e-9 * std::fabs(certified.fitness);
        }
        std::printf("%s\t%zu\tswarm_reached\t%d/%d\tmean_seconds\t%.4f\tratio\t%.2f\n", sc.c_str(),
                    n, reached, seeds, swarmTime / seeds, firstTime / (swarmTime / seeds));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
