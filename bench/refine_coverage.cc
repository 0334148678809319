// The refinement on seeded clean scenes (two arms of n points each, uniform
// along +-L, Gaussian noise of SD sigma across, no outliers): how close its
// errors come to the Cramer-Rao bound (centre RMS sigma * sqrt(2 / n), angle
// SD sigma * sqrt(3 / (2 n)) / L) and how often its 95% intervals hold the
// truth; the settings estimated from such scenes; the time of one fit of a
// million points.
//
// Near the centre a point's arm is unknown (it may lie nearer the other
// line), and that takes from the information: with the arms' points unlabelled
// the centre's bound is the one above over sqrt(1 - 1.533 sigma / L), 1.533
// being half the integral over a point near the centre (along a, across b,
// in sigma) of w (1 - w) (a^2 + b^2) phi(b), w its chance of the other arm.
//
//   refine_coverage [--scenes N] [--arm L] [--distance D] [--radius R] [--auto 1]
//
// --auto 1: each scene's fit takes the settings estimated around its start
// (three rounds from the given ones) instead of the given ones.
//
// Each scene's start is the truth moved by about twice the bound in every
// parameter, as a search's optimum may lie. One line per n and sigma,
// tab-separated:
//   per_arm sigma scenes refined converged iterations centre/bound angle/bound
//   cover_x cover_y cover_angle sigma_hat/sigma centre_se angle_se cover_se
//   centre/unlabelled_bound
// the last three the sampling errors (one standard error) of the two ratios
// and of a share near 0.95.
// then one line per sigma of the settings estimated from the defaults
// around the truth (ten rounds, arm length 20, 800 points an arm):
//   sigma distance distance/(k sigma) radius radius/arm   (k = distanceInSigmas)
// then the time of refineCross on 2 x 500 000 points (best of five), the
// arms' points in turn and shuffled.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "refine/auto_settings.h"
#include "refine/clean_scene.h"
#include "refine/cross_fit.h"

namespace {

using namespace morvanta_pso::internal;
using morvanta_pso::Cross;

struct Row {
  int refined = 0, converged = 0;
  double iterations = 0, centreSquares = 0, angleSquares = 0, sigmaRatio = 0;
  double centreFourths = 0, angleFourths = 0;  // for the ratios' sampling errors
  int covered[3] = {0, 0, 0};
};

Row runScenes(std::size_t perArm, double sigma, int scenes, double arm, const Tunables& given,
              bool autoSettings) {
  Row row;
  SceneRandom random{0x5EED0000u + perArm * 131 + static_cast<std::uint64_t>(sigma * 1000)};
  const double centreBound = sigma * std::sqrt(2.0 / static_cast<double>(perArm));
  const double angleBound = sigma * std::sqrt(1.5 / static_cast<double>(perArm)) / arm;
  for (int k = 0; k < scenes; ++k) {
    const double angle = 1.6 * random.uniform() - 0.2;
    const CleanScene scene =
        makeCleanScene(random, 100.0 + 50.0 * random.uniform(), 100.0 + 50.0 * random.uniform(),
                       angle, perArm, arm, sigma);
    const Cross& truth = scene.truth;
    const Cross start{truth.x + 2.0 * centreBound * random.normal(),
                      truth.y + 2.0 * centreBound * random.normal(),
                      angle + 2.0 * angleBound * random.normal(), 0.0};
    Tunables t = given;
    if (autoSettings) {
      for (int round = 0; round < 3; ++round) t = estimateTunables(scene.points, start, t).tunables;
    }
    const CrossFit f = refineCross(scene.points, start, t);
    if (!f.refined) continue;
    ++row.refined;
    row.converged += f.converged;
    row.iterations += f.iterations;
    // The angle's error to the nearest quarter turn: the fit folds into the
    // start's, which may lie on the other side of a turn's edge.
    const double error[3] = {f.cross.x - truth.x, f.cross.y - truth.y,
                             morvanta_pso::canonicalAngle(f.cross.angle - truth.angle)};
    const double centreSquare = error[0] * error[0] + error[1] * error[1];
    row.centreSquares += centreSquare;
    row.centreFourths += centreSquare * centreSquare;
    row.angleSquares += error[2] * error[2];
    row.angleFourths += error[2] * error[2] * error[2] * error[2];
    row.sigmaRatio += f.sigma / sigma;
    for (int i = 0; i < 3; ++i) row.covered[i] += std::fabs(error[i]) <= 1.96 * f.standardError[i];
  }
  const double n = std::max(1, row.refined);
  // A ratio sqrt(m) / bound, m a mean of squares, has the sampling error
  // ratio * se(m) / (2 m); a share p, sqrt(p (1 - p) / n).
  const auto ratioError = [n](double squares, double fourths) {
    const double mean = squares / n;
    const double spread = std::sqrt(std::max(0.0, fourths / n - mean * mean) / n);
    return mean > 0 ? spread / (2.0 * mean) : 0.0;
  };
  const double centre = std::sqrt(row.centreSquares / n) / centreBound;
  const double angle = std::sqrt(row.angleSquares / n) / angleBound;
  const double unlabelled = 1.0 / std::sqrt(1.0 - 1.533 * sigma / arm);
  std::printf("%zu\t%.2f\t%d\t%d\t%d\t%.2f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f\t%.3f\n",
              perArm, sigma, scenes, row.refined, row.converged, row.iterations / n, centre, angle,
              row.covered[0] / n, row.covered[1] / n, row.covered[2] / n, row.sigmaRatio / n,
              centre * ratioError(row.centreSquares, row.centreFourths),
              angle * ratioError(row.angleSquares, row.angleFourths),
              std::sqrt(0.95 * 0.05 / n), centre / unlabelled);
  return row;
}

void settingsTable() {
  const double arm = 20.0;
  std::printf("sigma\tdistance\tdistance/(k sigma)\tradius\tradius/arm\n");
  for (double sigma : {0.1, 0.3, 0.5, 1.0, 2.0, 3.0, 4.0}) {
    SceneRandom random{99};
    const CleanScene scene = makeCleanScene(random, 0.0, 0.0, 0.35, 800, arm, sigma);
    EstimatedTunables e;
    for (int round = 0; round < 10; ++round)
      e = estimateTunables(scene.points, scene.truth, e.tunables);
    std::printf("%.2f\t%.4f\t%.3f\t%.3f\t%.3f\n", sigma, e.tunables.inlierDistance,
                e.tunables.inlierDistance / (distanceInSigmas * sigma), e.tunables.crossRadius,
                e.tunables.crossRadius / arm);
  }
}

// The best of five fits, with the arms' points taken in turn (as a file of
// a scan holds them, in runs) and shuffled (every label a guess for the
// branches).
void timing() {
  SceneRandom random{1};
  CleanScene scene = makeCleanScene(random, 10.0, 20.0, 0.3, 500000, 15.0, 0.3);
  const Cross start{10.05, 19.95, 0.302, 0.0};
  for (const char* order : {"in turn", "shuffled"}) {
    if (order[0] == 's') {
      for (std::size_t i = scene.points.size() - 1; i > 0; --i) {
        const auto j = static_cast<std::size_t>(random.uniform() * static_cast<double>(i + 1));
        std::swap(scene.points[i], scene.points[j]);
      }
    }
    double best = 1e300;
    CrossFit f;
    for (int run = 0; run < 5; ++run) {
      const auto begin = std::chrono::steady_clock::now();
      f = refineCross(scene.points, start, {});
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
      best = std::min(best, took.count());
    }
    std::printf("refineCross on %zu points, %s: %.2f ms, %d fits, %zu inliers\n",
                scene.points.size(), order, best * 1e3, f.iterations, f.inliers);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int scenes = 1000;
  bool autoSettings = false;
  double arm = 15.0;
  Tunables t;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (flag == "--scenes") {
      scenes = static_cast<int>(value);
    } else if (flag == "--arm") {
      arm = value;
    } else if (flag == "--distance") {
      t.inlierDistance = value;
    } else if (flag == "--radius") {
      t.crossRadius = value;
    } else if (flag == "--auto") {
      autoSettings = value != 0;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::printf(
      "per_arm\tsigma\tscenes\trefined\tconverged\titerations\tcentre/bound\tangle/bound"
      "\tcover_x\tcover_y\tcover_angle\tsigma_hat/sigma\tcentre_se\tangle_se\tcover_se\tcentre/unlabelled_bound\n");
  for (std::size_t perArm : {25, 100, 400, 1600}) {
    for (double sigma : {0.1, 0.3, 0.5, 0.7, 1.0})
      runScenes(perArm, sigma, scenes, arm, t, autoSettings);
  }
  settingsTable();
  timing();
  return 0;
}
