// A program as one built against version 1.1 of the library would be: it
// uses every entry point that took SearchOptions or gave a SearchResult
// then, and prints what they give in full. Built against 1.1's header and
// against today's, and run with today's library, it prints the same.
//   abi_1_1_program DATAFILE
#include <morvanta_pso/morvanta_pso.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

namespace mp = morvanta_pso;

namespace {

void print(const char* what, const mp::SearchResult& r) {
  std::printf("%s %.17g %.17g %.17g %.17g %.17g %zu %zu %zu %u %lld %llu %.17g %llu %llu %d\n", what,
              r.x, r.y, r.angle, r.fitness, r.canonicalAngle, r.inliers, r.points,
              r.pointsOutsideBox, r.warnings, static_cast<long long>(r.seed),
              static_cast<unsigned long long>(r.evaluations), r.upperBound,
              static_cast<unsigned long long>(r.cells),
              static_cast<unsigned long long>(r.pointVisits), r.timedOut ? 1 : 0);
}

void heard(void*, std::size_t index, const mp::SearchResult& r) {
  std::printf("heard %zu %.17g\n", index, r.fitness);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const mp::PointFile file = mp::readPoints(argv[1]);
    const std::vector<mp::Point>& pts = file.points;
    mp::SearchOptions o;
    o.threads = 1;
    print("default", mp::findCross(pts, 1767225600, o));
    o.radius = 25;
    o.inlierDistance = 1.5;
    o.box = mp::CentreBox{100, 60, 180, 130};
    print("settings", mp::findCross(pts, 5, o));
    mp::SearchOptions far;
    far.threads = 1;
    far.box = mp::CentreBox{500, 500, 600, 600};
    print("far", mp::findCross(pts, 6, far));
    std::printf("far says: %s\n", mp::warningsText(mp::findCross(pts, 6, far), 0.1).c_str());
    mp::SearchOptions proof;
    proof.threads = 1;
    proof.method = mp::SearchMethod::certified;
    proof.gap = 1e-3;
    print("certified", mp::findCross(pts, 0, proof));
    for (const mp::SearchResult& r : mp::findCrosses(pts.data(), pts.size(), 2, 9, o)) {
      print("several", r);
    }
    const std::vector<mp::SeededPoints> sets = {{pts.data(), pts.size(), 3},
                                                {pts.data(), pts.size() / 2, 4}};
    mp::SearchOptions each;
    each.threads = 1;  // one set after the other: the callbacks in order
    for (const mp::SearchResult& r : mp::findCrossEach(sets.data(), sets.size(), each, heard, nullptr)) {
      print("each", r);
    }
    const mp::Cross c{140, 95, 0.5, 0};
    std::printf("fitness %.17g\n", mp::crossFitness(pts, c, o));
    const mp::Classification k = mp::classify(pts, c, o);
    std::printf("classified %zu of %zu, first %d\n", k.inliers, k.labels.size(), k.labels[0]);
    mp::SearchOptions unset = o;
    unset.structSize = 0;
    try {
      mp::findCross(pts, 1, unset);
    } catch (const std::invalid_argument& e) {
      std::printf("unset: %s\n", e.what());
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
