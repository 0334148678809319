#include "refine/auto_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "refine/point_spacing.h"

namespace morvanta_pso::internal {

namespace {

// The median of `v`, reordering it; the mean of the middle two for an even
// count. Deterministic: the order statistics do not depend on how they are
// found.
double median(std::vector<double>& v) {
  const std::size_t middle = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + middle, v.end());
  const double upper = v[middle];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + middle);
  return 0.5 * (lower + upper);
}

// The q-quantile of `v` (the element at rank floor(q * (size - 1))),
// reordering it.
double quantile(std::vector<double>& v, double q) {
  const std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + rank, v.end());
  return v[rank];
}

bool positiveFinite(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

EstimatedTunables estimateTunables(PointSpan points, const Cross& found, const Tunables& used) {
  EstimatedTunables e;
  e.tunables = used;
  // Orders of NaNs are no orders: nothing here sorts one.
  if (!std::isfinite(found.x) || !std::isfinite(found.y) || !std::isfinite(found.angle)) return e;
  const Tunables band{used.inlierDistance * estimateBandWidening,
                      used.crossRadius * estimateBandWidening};
  std::vector<std::int8_t> labels(points.size());
  const ParamVector at = {found.x, found.y, found.angle};
  e.inliers = classifyPoints(points, at, band, labels.data());
  if (e.inliers < minEstimateInliers) return e;

  // Signed residuals across each point's line, and places along it.
  const double c = std::cos(found.angle);
  const double s = std::sin(found.angle);
  std::vector<double> across[2];
  std::vector<double> along;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (labels[i] == 0) continue;
    const double dx = points[i].x - found.x;
    const double dy = points[i].y - found.y;
    const double u = dx * c + dy * s;
    const double w = -dx * s + dy * c;
    if (!std::isfinite(u) || !std::isfinite(w)) continue;  // a NaN point counts as an inlier
    if (labels[i] == 1) {
      across[0].push_back(w);
      along.push_back(std::fabs(u));
    } else {
      across[1].push_back(u);
      along.push_back(std::fabs(w));
    }
  }
  e.inliers = along.size();
  if (e.inliers < minEstimateInliers) return e;
  // Each line's residuals about their own median, so that a cross found at
  // one edge of thick strokes measures the strokes' width, not its offset.
  std::vector<double> deviations;
  deviations.reserve(e.inliers);
  for (std::vector<double>& line : across) {
    if (line.empty()) continue;
    std::vector<double> sorted = line;
    const double centre = median(sorted);
    for (double r : line) deviations.push_back(std::fabs(r - centre));
  }
  e.sigma = 1.4826 * median(deviations);
  const double extent = quantile(along, radiusQuantile);
  if (!positiveFinite(extent) || !std::isfinite(e.sigma)) return e;

  // Both arms, each both ways from the centre, over the inliers: the mean
  // step between neighbours along an arm.
  const double spacing = 4.0 * (extent / radiusQuantile) / static_cast<double>(e.inliers);
  const double distance = std::max(distanceInSigmas * e.sigma, spacing);
  const double radius = std::max(radiusOverQuantile * extent, distance);
  if (!positiveFinite(distance) || !positiveFinite(radius)) return e;
  e.tunables = {distance, radius};
  e.estimated = true;
  return e;
}

Tunables firstTunables(PointSpan points) {
  if (points.empty()) return {};
  double xMin = points[0].x, xMax = points[0].x, yMin = points[0].y, yMax = points[0].y;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  const double width = xMax - xMin;
  const double height = yMax - yMin;
  const double radius = 0.5 * std::sqrt(width * width + height * height);
  if (!positiveFinite(radius)) return {};
  const double spaced = 2.0 * medianNearestDistance(points);
  const double distance = std::min(std::max(radius / 10.0, spaced), radius / 2.0);
  return {distance, radius};
}

std::vector<Tunables> firstLadder(PointSpan points) {
  const Tunables first = firstTunables(points);
  std::vector<Tunables> rungs;
  // Points on one line, or one not finite: the first guess alone.
  CentreBox bounds;
  if (!boundsOf(points, bounds)) return {first};
  const double spacing = medianNearestDistance(points);
  double radius = first.crossRadius;
  for (int k = 0; k < ladderRungs; ++k) {
    radius /= ladderStep;
    if (!(radius >= ladderFloorSpacings * spacing)) break;
    rungs.push_back({radius / 10.0, radius});
  }
  if (rungs.empty()) rungs.push_back(first);
  return rungs;
}

bool boundsOf(PointSpan points, CentreBox& bounds) {
  if (points.empty()) return false;
  bounds = {points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    bounds.xMin = std::min(bounds.xMin, p.x);
    bounds.xMax = std::max(bounds.xMax, p.x);
    bounds.yMin = std::min(bounds.yMin, p.y);
    bounds.yMax = std::max(bounds.yMax, p.y);
  }
  return positiveFinite((bounds.xMax - bounds.xMin) * (bounds.yMax - bounds.yMin));
}

BandMeasure measureBand(PointSpan points, const Cross& found, const Tunables& tunables,
                        const CentreBox& bounds) {
  BandMeasure band;
  if (!std::isfinite(found.x) || !std::isfinite(found.y) || !std::isfinite(found.angle)) {
    return band;
  }
  const double d = tunables.inlierDistance;
  const double r = tunables.crossRadius;
  const double c = std::cos(found.angle);
  const double s = std::sin(found.angle);
  // The share of each strip's cells, a grid over it, whose middles lie
  // within the radius and the bounds.
  std::size_t inside = 0;
  for (int along = 0; along < bandCellsAlong; ++along) {
    const double u = r * ((2.0 * along + 1.0) / bandCellsAlong - 1.0);
    for (int across = 0; across < bandCellsAcross; ++across) {
      const double w = d * ((2.0 * across + 1.0) / bandCellsAcross - 1.0);
      if (u * u + w * w > r * r) continue;
      // The cell on the first line, then the same on the second.
      const double x[2] = {found.x + u * c - w * s, found.x - u * s - w * c};
      const double y[2] = {found.y + u * s + w * c, found.y + u * c - w * s};
      for (int line = 0; line < 2; ++line) {
        inside += x[line] >= bounds.xMin && x[line] <= bounds.xMax && y[line] >= bounds.yMin &&
                  y[line] <= bounds.yMax;
      }
    }
  }
  const double cells = static_cast<double>(bandCellsAlong) * bandCellsAcross;
  const double area = static_cast<double>(inside) / cells * (4.0 * r * d);
  const double q = area / ((bounds.xMax - bounds.xMin) * (bounds.yMax - bounds.yMin));
  band.inliers = classifyPoints(points, {found.x, found.y, found.angle}, tunables, nullptr);
  const double n = static_cast<double>(points.size());
  const double k = static_cast<double>(band.inliers);
  const double p = k / n;
  const double contrast = p / q;
  if (!positiveFinite(contrast)) return band;
  band.contrast = contrast;
  // A band no denser than the mean explains nothing; nor does one that
  // covers the whole box, its shared square counted twice.
  if (!(p > q) || !(q < 1.0)) return band;
  double evidence = k * plainLog(contrast);
  // With every point in the band, the points outside it add nothing.
  if (k < n) evidence += (n - k) * plainLog((1.0 - p) / (1.0 - q));
  if (positiveFinite(evidence)) band.evidence = evidence;
  return band;
}

double plainLog(double x) {
  // x = m 2^e with m within [1/sqrt 2, sqrt 2), and log m = 2 atanh t for
  // t = (m - 1)/(m + 1), |t| at most 0.172: its odd powers over their
  // exponents fall below a unit in the last place by the 13th term.
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752) {
    m *= 2.0;
    e -= 1;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double power = t;
  double series = 0.0;
  for (int k = 1; k <= 25; k += 2) {
    series += power / k;
    power *= t2;
  }
  return 2.0 * series + static_cast<double>(e) * 0.69314718055994531;
}

}  // namespace morvanta_pso::internal
