#include "certify/cell_plan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "certify/quad_heap.h"

namespace morvanta_pso::internal::certify {

namespace {

// A strip keeps room for this many points beyond twice its own: a list let
// go at once would be taken again by the next sweep, but a cell in the heap
// holds its strips for long, and most hold a few dozen points.
constexpr std::size_t stripSlack = 64;

// The angles: a quarter turn from -0.2, its end the double above pi/2 past
// the start so that the range holds a whole quarter turn.
constexpr double angleStart = -0.2;
constexpr double quarterTurnAbove = 1.5707963267948968;

// A round splits up to this many cells, fewer when their points are many:
// enough work for every thread, and few cells split that a search one cell
// at a time would have left (the count is the same for any thread count).
// From `pointsForLongRounds` points rounds are four times as long: each
// round costs the threads a start, or a wait for it, and a last sweep to
// see finished, about as much as the round itself when cells hold a few
// hundred points each, and the cells split beyond what a search one at a
// time would have split stay a few in a hundred; below it they would be as
// many again as the threads save.
struct RoundSize {
  std::size_t cells;
  std::size_t visits;
};
constexpr RoundSize shortRounds = {64, std::size_t(1) << 16};
constexpr RoundSize longRounds = {256, std::size_t(1) << 18};
constexpr std::size_t pointsForLongRounds = 20000;

RoundSize roundSizeFor(std::size_t points) {
  return points >= pointsForLongRounds ? longRounds : shortRounds;
}

}  // namespace

Cell rootCell(const CentreBox& centres) {
  Cell root;
  root.x = {centres.xMin, centres.xMax};
  root.y = {centres.yMin, centres.yMax};
  root.angle = {angleStart, angleStart + quarterTurnAbove};
  return root;
}

Point boxMiddle(const CentreBox& centres) {
  return {0.5 * centres.xMin + 0.5 * centres.xMax, 0.5 * centres.yMin + 0.5 * centres.yMax};
}

namespace {

// A cell's floor, as a share of the scale of its numbers: the bound's slack
// is 2^-46 of the radius and distance, so cells 2^10 times wider are still
// worth a split, and narrower ones hardly ever.
constexpr double floorShare = 0x1p-36;
// Below this radius its square is no longer a normal double, and the
// score's distances may round to within it from anywhere.
constexpr double leastReachedRadius = 0x1p-400;

}  // namespace

SearchedBox searchedBox(PointSpan points, const CentreBox& centres, const Tunables& tunables) {
  SearchedBox s;
  s.tunables = tunables;
  s.root = rootCell(centres);
  s.origin = boxMiddle(centres);
  s.reached = true;
  s.beyond = -INFINITY;
  const double radius = tunables.crossRadius;
  s.lever = radius;
  s.floor = 0.0;
  if (points.empty()) return s;
  double xMin = points[0].x, xMax = xMin, yMin = points[0].y, yMax = yMin;
  for (const Point& p : points) {
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  if (radius >= leastReachedRadius && std::isfinite(radius)) {
    // A centre this far from every point along x or y is beyond the radius
    // of each, whatever the score's rounding: the ends are rounded outwards.
    const double reach = radius * (1 + 0x1p-19);
    const double lo[2] = {std::nextafter(xMin - reach, -INFINITY),
                          std::nextafter(yMin - reach, -INFINITY)};
    const double hi[2] = {std::nextafter(xMax + reach, INFINITY),
                          std::nextafter(yMax + reach, INFINITY)};
    Range x = {std::max(centres.xMin, lo[0]), std::min(centres.xMax, hi[0])};
    Range y = {std::max(centres.yMin, lo[1]), std::min(centres.yMax, hi[1])};
    const bool cut = x.lo != centres.xMin || x.hi != centres.xMax || y.lo != centres.yMin ||
                     y.hi != centres.yMax;
    if (cut) s.beyond = -(static_cast<double>(points.size()) * tunables.inlierDistance);
    if (!(x.lo <= x.hi && y.lo <= y.hi)) {
      s.reached = false;
      return s;
    }
    if (cut) {
      s.root.x = x;
      s.root.y = y;
      s.origin = {0.5 * x.lo + 0.5 * x.hi, 0.5 * y.lo + 0.5 * y.hi};
    }
  }
  // The farthest any point lies from any centre of the root.
  const double dx = std::max(std::fabs(xMax - s.root.x.lo), std::fabs(s.root.x.hi - xMin));
  const double dy = std::max(std::fabs(yMax - s.root.y.lo), std::fabs(s.root.y.hi - yMin));
  const double far = std::hypot(dx, dy) * (1 + 8 * roundingUnit);
  if (far < radius) s.lever = far;
  // The score's distance of a point from a centre rounds to within a few
  // units of the last place of the true one, far less than the margin.
  const double within = far * (1 + 0x1p-20);
  if (within < radius && within >= leastReachedRadius) s.tunables.crossRadius = within;
  const double size = std::max({std::fabs(s.root.x.lo), std::fabs(s.root.x.hi),
                                std::fabs(s.root.y.lo), std::fabs(s.root.y.hi)});
  s.floor = floorShare * (s.lever + tunables.inlierDistance + size);
  return s;
}

std::uint64_t heldBytes(std::size_t open, std::size_t strips) {
  // The entry, key and node with the allocator's words; a strip's list
  // holds twice its points and stripSlack more at most, and most hold
  // about half as much again.
  constexpr std::uint64_t perCell = 256;
  constexpr std::uint64_t perStrip = 48 + 4 * stripSlack;
  return perCell + perStrip * strips + 6 * static_cast<std::uint64_t>(open);
}

ChildFound finishChild(Node& child, const Node& parent, SweepSums* sums, std::size_t count,
                       std::size_t points, const Cell& cell, const CellFrame& frame,
                       Point origin) {
  Node& n = child;
  n.sums = parent.sums;
  std::size_t strips = 0;
  OpenSums open;
  for (std::size_t k = 0; k < count; ++k) {
    SweepSums& s = sums[k];
    addSettled(n.sums, s.settled);
    open.least += s.openLeast;
    open.atCentre += s.openAtCentre;
    addCorners(open.corners, s.corners);
    if (s.open.empty()) continue;
    open.count += s.open.size();
    if (strips > 0 && n.open[strips - 1].size() + s.open.size() <= stripPoints) {
      std::vector<std::uint32_t>& joined = n.open[strips - 1];
      joined.insert(joined.end(), s.open.begin(), s.open.end());
      continue;
    }
    if (strips == n.open.size()) n.open.emplace_back();
    std::vector<std::uint32_t>& strip = n.open[strips];
    if (s.open.capacity() <= 2 * s.open.size() + stripSlack) {
      strip.swap(s.open);
    } else {
      // A list far longer than its points would be copied below anyway:
      // copied now, into the strip's own room where that fits, the sweep
      // keeps its room for the next, instead of each allocating anew.
      if (strip.capacity() < s.open.size() || strip.capacity() > 2 * s.open.size() + stripSlack) {
        std::vector<std::uint32_t>().swap(strip);
      }
      strip.assign(s.open.begin(), s.open.end());
    }
    ++strips;
  }
  n.open.resize(strips);
  for (std::vector<std::uint32_t>& strip : n.open) {
    if (strip.capacity() > 2 * strip.size() + stripSlack) {
      std::vector<std::uint32_t>(strip.begin(), strip.end()).swap(strip);
    }
  }
  const CellCosts costs = cellCosts(n.sums, open, points, cell, frame, origin);
  return {costs.least, costs.atCentre, {frame.xc, frame.yc, frame.tc}, open.count, strips};
}

CellPlan::CellPlan(std::size_t points, const Cell& root, const Tunables& tunables, double gap)
    : points_(points),
      root_(root),
      tunables_(tunables),
      gap_(gap),
      roundCells_(roundSizeFor(points).cells),
      roundVisits_(roundSizeFor(points).visits) {
  lever_ = tunables.crossRadius;
}

CellPlan::CellPlan(std::size_t points, const SearchedBox& box, const Tunables& tunables,
                   double gap)
    : CellPlan(points, box.root, tunables, gap) {
  reached_ = box.reached;
  beyond_ = box.beyond;
  lever_ = box.lever;
  floor_ = box.floor;
}

bool CellPlan::tooSmall(const Cell& c) const {
  return c.x.hi - c.x.lo <= floor_ && c.y.hi - c.y.lo <= floor_ &&
         lever_ * (c.angle.hi - c.angle.lo) <= floor_;
}

bool CellPlan::bestCellCentre(ParamVector& centre) const {
  if (heap_.empty()) return false;
  const CellFrame frame = frameOf(entries_[heap_.front().entry].cell, tunables_);
  centre = {frame.xc, frame.yc, frame.tc};
  return true;
}

ParamVector CellPlan::rootCentre() const {
  const CellFrame frame = frameOf(root_, tunables_);
  return {frame.xc, frame.yc, frame.tc};
}

void CellPlan::start(double rootScore) {
  const ParamVector centre = rootCentre();
  best_ = {centre[0], centre[1], centre[2], -INFINITY};
  scored(centre, rootScore);
  NodePtr root(new Node);
  for (std::size_t b = 0; b < points_; b += stripPoints) {
    std::vector<std::uint32_t>& strip = root->open.emplace_back();
    for (std::size_t i = b; i < std::min(points_, b + stripPoints); ++i) {
      strip.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const double rootLeast = 0.0;
  const std::uint64_t rootId = nextId_++;
  if (reached_ && rootLeast < bestCost()) {
    const std::size_t strips = root->open.size();
    push(rootLeast, rootId, root_, points_, strips, std::move(root));
  }
}

void CellPlan::scored(const ParamVector& centre, double score) {
  ++counts_.evaluations;
  if (score > best_.fitness) {
    best_ = {centre[0], centre[1], centre[2], score};
    purge();
  }
}

void CellPlan::push(double least, std::uint64_t id, const Cell& cell, std::size_t open,
                    std::size_t strips, NodePtr node) {
  std::size_t e = entries_.size();
  if (freeEntries_.empty()) {
    entries_.push_back({cell, open, strips, std::move(node)});
  } else {
    e = freeEntries_.back();
    freeEntries_.pop_back();
    entries_[e] = {cell, open, strips, std::move(node)};
  }
  quadPush(heap_, Key{least, id, e}, before);
  bytesHeld_ += heldBytes(open, strips);
}

CellPlan::Entry CellPlan::pop(double& least) {
  const Key key = quadPop(heap_, before);
  least = key.least;
  freeEntries_.push_back(key.entry);
  Entry& e = entries_[key.entry];
  bytesHeld_ -= heldBytes(e.open, e.strips);
  return std::move(e);
}

void CellPlan::purge() {
  const double cost = bestCost();
  heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                             [&](const Key& k) {
                               if (k.least < cost) return false;
                               Entry& e = entries_[k.entry];
                               bytesHeld_ -= heldBytes(e.open, e.strips);
                               spare_.push_back(std::move(e.node));
                               freeEntries_.push_back(k.entry);
                               return true;
                             }),
              heap_.end());
  quadMake(heap_, before);
}

void CellPlan::recycle(std::vector<NodePtr>& parents) {
  for (NodePtr& p : parents) {
    if (p != nullptr) spare_.push_back(std::move(p));
  }
  parents.clear();
}

NodePtr CellPlan::newNode() {
  if (spare_.empty()) return NodePtr(new Node);
  NodePtr n = std::move(spare_.back());
  spare_.pop_back();
  return n;
}

void CellPlan::takeRound(RoundLayout& made, RoundCells& taken) {
  recycle(taken.parents);
  taken.children.clear();
  taken.parentLeast.clear();
  made.cells.clear();
  made.parentNodes.clear();
  made.sweeps.clear();
  made.childNodes.clear();
  taken.visits = 0;
  taken.popped = 0;
  std::size_t visits = 0;
  while (!heap_.empty() && taken.popped < roundCells_ && visits < roundVisits_ &&
         !provenAt(heap_.front().least)) {
    double least;
    Entry parent = pop(least);
    ++taken.popped;
    visits += 2 * parent.open;
    Cell low, high;
    if (tooSmall(parent.cell) || !halveCell(parent.cell, lever_, low, high)) {
      unsplittable_ = std::max(unsplittable_, -least);
      spare_.push_back(std::move(parent.node));
      continue;
    }
    ++counts_.cells;
    for (const Cell& c : {low, high}) {
      const std::size_t index = taken.children.size();
      for (std::size_t p = 0; p < parent.strips; ++p) {
        made.sweeps.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(p)});
      }
      taken.visits += parent.open;
      taken.children.push_back(newNode());
      made.childNodes.push_back(taken.children.back().get());
      made.cells.push_back(c);
    }
    made.parentNodes.push_back(parent.node.get());
    taken.parents.push_back(std::move(parent.node));
    taken.parentLeast.push_back(least);
  }
  counts_.pointVisits += taken.visits;
  const std::size_t childCount = taken.children.size();
  const std::size_t sweepCount = made.sweeps.size();
  made.firstSweep.assign(childCount + 1, sweepCount);
  for (std::size_t k = sweepCount; k-- > 0;) made.firstSweep[made.sweeps[k].child] = k;
  for (std::size_t c = childCount; c-- > 0;) {
    made.firstSweep[c] = std::min(made.firstSweep[c], made.firstSweep[c + 1]);
  }
  taken.firstId = nextId_;
  nextId_ += childCount;
}

double CellPlan::upperBound() const {
  double upper = best_.fitness;
  if (!heap_.empty()) upper = std::max(upper, -heap_.front().least);
  return std::max({upper, unsplittable_, beyond_});
}

}  // namespace morvanta_pso::internal::certify
