#include "search/point_proposals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "search/periodic_swarm.h"
#include "search/swarm.h"

namespace morvanta_pso::internal {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double quarterTurn = pi / 2;
// Draws a sample may spend looking for each of its second and third points.
constexpr int triesPerPoint = 8;
// A cell grid of no more cells than this many a point (and at least a few).
constexpr std::size_t cellsPerPoint = 4;
constexpr std::size_t mostCells = std::size_t{1} << 22;

// atan(t) for |t| <= tan(pi/8), by its series to the 15th power.
double smallAtan(double t) {
  const double t2 = t * t;
  double sum = 0.0;
  for (int k = 15; k >= 3; k -= 2) sum = (sum + (k % 4 == 1 ? 1.0 : -1.0) / k) * t2;
  return t * (1.0 + sum);
}

}  // namespace

// The points near the centres' box, by cell, for samples of near points.
class NearPoints {
 public:
  NearPoints(PointSpan points, const SearchBox& box, double radius) : points_(points) {
    x0_ = box.lower[0] - radius;
    y0_ = box.lower[1] - radius;
    const double width = box.upper[0] - box.lower[0] + 2 * radius;
    const double height = box.upper[1] - box.lower[1] + 2 * radius;
    cell_ = radius;
    // A box too wide for doubles holds no grid: no point is near.
    if (!(std::isfinite(width) && std::isfinite(height) && std::isfinite(x0_) &&
          std::isfinite(y0_))) {
      return;
    }
    const double most = static_cast<double>(
        std::min<std::size_t>(mostCells, std::max<std::size_t>(64, points.size() * cellsPerPoint)));
    while ((width / cell_ + 1) * (height / cell_ + 1) > most) cell_ *= 2;
    columns_ = static_cast<int>(width / cell_) + 1;
    rows_ = static_cast<int>(height / cell_) + 1;
    std::vector<int> cellOf(points.size(), -1);
    start_.assign(static_cast<std::size_t>(columns_) * rows_ + 1, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const int c = cellAt(points[i]);
      cellOf[i] = c;
      if (c >= 0) ++start_[static_cast<std::size_t>(c) + 1];
    }
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    order_.resize(start_.back());
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (cellOf[i] >= 0) order_[next[static_cast<std::size_t>(cellOf[i])]++] = i;
    }
  }

  std::size_t size() const { return order_.size(); }
  const Point& nth(std::size_t k) const { return points_[order_[k]]; }

  // A point of the cells around p, drawn evenly among them (null when they
  // hold none): one draw.
  const Point* around(const Point& p, std::uint64_t& random) const {
    const int cx = column(p.x);
    const int cy = row(p.y);
    const int xa = std::max(0, cx - 1), xb = std::min(columns_ - 1, cx + 1);
    const int ya = std::max(0, cy - 1), yb = std::min(rows_ - 1, cy + 1);
    std::size_t total = 0;
    for (int y = ya; y <= yb; ++y) total += count(xa, xb, y);
    if (total == 0) return nullptr;
    std::size_t k = std::min(total - 1, static_cast<std::size_t>(nextUniform(random) * total));
    for (int y = ya; y <= yb; ++y) {
      const std::size_t here = count(xa, xb, y);
      if (k < here) return &points_[order_[start_[index(xa, y)] + k]];
      k -= here;
    }
    return nullptr;
  }

 private:
  int column(double x) const { return static_cast<int>((x - x0_) / cell_); }
  int row(double y) const { return static_cast<int>((y - y0_) / cell_); }
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * columns_ + x; }
  // The points of cells xa..xb of row y, which lie together in order_.
  std::size_t count(int xa, int xb, int y) const {
    return start_[index(xb, y) + 1] - start_[index(xa, y)];
  }
  int cellAt(const Point& p) const {
    const double fx = (p.x - x0_) / cell_;
    const double fy = (p.y - y0_) / cell_;
    if (!(fx >= 0 && fx < columns_ && fy >= 0 && fy < rows_)) return -1;
    return static_cast<int>(index(static_cast<int>(fx), static_cast<int>(fy)));
  }

  PointSpan points_;
  double x0_, y0_, cell_;
  int columns_ = 0, rows_ = 0;
  std::vector<std::size_t> start_;  // per cell, where its points begin in order_
  std::vector<std::size_t> order_;  // the points near the box, cell by cell
};

double plainAtan2(double y, double x) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (ax == 0.0 && ay == 0.0) return 0.0;
  // The angle of (ax, ay) in [0, pi/2], from the octant's own small one.
  const bool steep = ay > ax;
  const double t = steep ? ax / ay : ay / ax;  // in [0, 1]
  constexpr double tanEighth = 0.41421356237309504880;
  double a = t > tanEighth ? pi / 4 + smallAtan((t - 1.0) / (t + 1.0)) : smallAtan(t);
  if (steep) a = pi / 2 - a;
  if (x < 0) a = pi - a;
  return y < 0 ? -a : a;
}

CrossProposer::CrossProposer(PointSpan points, const SearchBox& box, const Tunables& tunables)
    : box_(box), tunables_(tunables), near_(new NearPoints(points, box, tunables.crossRadius)) {}

CrossProposer::~CrossProposer() = default;

std::vector<ParamVector> CrossProposer::propose(int count, std::uint64_t& random) const {
  std::vector<ParamVector> proposals;
  const SearchBox& box = box_;
  const Tunables& tunables = tunables_;
  const NearPoints& near = *near_;
  const double radius = tunables.crossRadius;
  if (near.size() == 0) return proposals;
  const double shortest = radius / 4;  // a shorter pair gives a poor angle
  const double offLine = 2 * tunables.inlierDistance;
  for (int s = 0; s < count; ++s) {
    const std::size_t k =
        std::min(near.size() - 1, static_cast<std::size_t>(nextUniform(random) * near.size()));
    const Point p = near.nth(k);
    const Point* q = nullptr;
    double ex = 0.0, ey = 0.0;
    for (int t = 0; t < triesPerPoint && q == nullptr; ++t) {
      const Point* c = near.around(p, random);
      if (c == nullptr) break;
      const double dx = c->x - p.x, dy = c->y - p.y;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d >= shortest && d <= radius) {
        q = c;
        ex = dx / d;
        ey = dy / d;
      }
    }
    if (q == nullptr) continue;
    const Point* r = nullptr;
    double along = 0.0;
    for (int t = 0; t < triesPerPoint && r == nullptr; ++t) {
      const Point* c = near.around(p, random);
      if (c == nullptr) break;
      const double dx = c->x - p.x, dy = c->y - p.y;
      if (dx * dx + dy * dy <= radius * radius && std::fabs(dx * (-ey) + dy * ex) > offLine) {
        r = c;
        along = dx * ex + dy * ey;
      }
    }
    if (r == nullptr) continue;
    const double x = std::max(box.lower[0], std::min(box.upper[0], p.x + ex * along));
    const double y = std::max(box.lower[1], std::min(box.upper[1], p.y + ey * along));
    proposals.push_back({x, y, wrapOnto(plainAtan2(ey, ex), box.lower[2], quarterTurn)});
  }
  return proposals;
}

}  // namespace morvanta_pso::internal
