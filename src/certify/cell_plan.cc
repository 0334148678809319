#include "certify/cell_plan.h"

#include <algorithm>
#include <utility>

#include "certify/quad_heap.h"

namespace morvanta_pso::internal::certify {

namespace {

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

ChildFound finishChild(Node& child, const Node& parent, SweepSums* sums, std::size_t count,
                       std::size_t points, const Cell& cell, const CellFrame& frame,
                       Point origin) {
  Node& n = child;
  n.sums = parent.sums;
  std::size_t open = 0, strips = 0;
  double openLeast = 0.0, openAtCentre = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    SweepSums& s = sums[k];
    addSettled(n.sums, s.settled);
    openLeast += s.openLeast;
    openAtCentre += s.openAtCentre;
    if (s.open.empty()) continue;
    open += s.open.size();
    if (strips > 0 && n.open[strips - 1].size() + s.open.size() <= stripPoints) {
      std::vector<std::uint32_t>& joined = n.open[strips - 1];
      joined.insert(joined.end(), s.open.begin(), s.open.end());
      continue;
    }
    if (strips == n.open.size()) n.open.emplace_back();
    n.open[strips].swap(s.open);
    ++strips;
  }
  n.open.resize(strips);
  for (std::vector<std::uint32_t>& strip : n.open) {
    if (strip.capacity() > 2 * strip.size() + 1024) {
      std::vector<std::uint32_t>(strip.begin(), strip.end()).swap(strip);
    }
  }
  const CellCosts costs = cellCosts(n.sums, openLeast, openAtCentre, points, cell, frame, origin);
  return {costs.least, costs.atCentre, {frame.xc, frame.yc, frame.tc}, open, strips};
}

CellPlan::CellPlan(std::size_t points, const Cell& root, const Tunables& tunables, double gap)
    : points_(points),
      root_(root),
      tunables_(tunables),
      gap_(gap),
      roundCells_(roundSizeFor(points).cells),
      roundVisits_(roundSizeFor(points).visits) {}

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
  if (rootLeast < bestCost()) {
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
}

CellPlan::Entry CellPlan::pop(double& least) {
  const Key key = quadPop(heap_, before);
  least = key.least;
  freeEntries_.push_back(key.entry);
  return std::move(entries_[key.entry]);
}

void CellPlan::purge() {
  const double cost = bestCost();
  heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                             [&](const Key& k) {
                               if (k.least < cost) return false;
                               spare_.push_back(std::move(entries_[k.entry].node));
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
    if (!halveCell(parent.cell, tunables_.crossRadius, low, high)) {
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
  return std::max(upper, unsplittable_);
}

}  // namespace morvanta_pso::internal::certify
