// The certified search's plan: the cells waiting to be split, best first,
// the incumbent and the bound; what each round splits and what the threads
// bound of it, and what becomes of the children once they are bounded.
// No threads: whoever runs the rounds hands the plan back each round's
// children, bounded, in the order it took the rounds, and the outcome is
// the same bits however they were bounded.
//
// Cells are split best first (least cost bound first; of equal bounds, the
// first made). A cell is halved along the largest of its x, y and
// radius * angle widths; the angles run over a quarter turn from -0.2,
// which holds every cross. The incumbent is the best exact score
// (crossFitness's bits) of the cells' centres.
#ifndef MORVANTA_CELL_PLAN_H_
#define MORVANTA_CELL_PLAN_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "certify/cell_bound.h"
#include "certify/certified_search.h"
#include "model/cross_model.h"

namespace morvanta_pso::internal::certify {

// The points of one strip at most: a few thousand keep the threads' shares
// even and the partial sums few.
constexpr std::size_t stripPoints = 2048;

// A cell's points, as its threads work them out: its open points, in file
// order, in strips of stripPoints at most, each the list of the sweep of
// the parent's points that kept them (those of few points joined), so that
// a child takes the lists of its sweeps whole.
struct Node {
  SettledSums sums;
  std::vector<std::vector<std::uint32_t>> open;
};
using NodePtr = std::unique_ptr<Node>;

// One strip of a parent's open points bounded against one child.
struct Sweep {
  std::uint32_t child;
  std::uint32_t strip;
};

// The cells of the search's box, the one it starts from; and the middle
// of the box, the origin of the settled points' sums.
Cell rootCell(const CentreBox& centres);
Point boxMiddle(const CentreBox& centres);

// What the search splits of the box, and at what scale. A centre farther
// than the radius from every point scores exactly -(n D), every point an
// outlier, so the cells start from the centres within reach of a point
// (with a margin the score's rounding cannot cross) and the rest of the box
// is in the bound at that score. An angle's width counts as far as it can
// move a line at the points, the radius at most; and a cell no wider than
// `floor` in x, y and lever * angle is not split but kept in the bound as
// it stands, as are cells that cannot be halved in doubles: below it the
// score's own rounding is near the bound's slack, and no split would pay.
struct SearchedBox {
  // What the bound takes the score's numbers to be: a radius beyond the
  // farthest any point lies from any centre of the root is taken to be just
  // that far, which changes no score of a centre in the root but keeps the
  // bound's slack, which grows with the radius, from swamping it.
  Tunables tunables;
  Cell root;      // the centres within reach, every angle; the box's where none is
  Point origin;   // its middle
  bool reached;   // some centre of the box is within reach of a point
  double beyond;  // the score of every centre of the box beyond reach, -inf where none is
  double lever;
  double floor;
};
SearchedBox searchedBox(PointSpan points, const CentreBox& centres, const Tunables& tunables);

// The bytes a cell waiting in the heap holds, as the plan counts them for
// its memory budget: its entry, its node and its open points' lists.
std::uint64_t heldBytes(std::size_t open, std::size_t strips);

// A round's layout as the plan makes it, in the caches of the thread that
// makes it: its children's cells, a parent's two one after the other (child
// c's parent is parentNodes[c / 2]); the sweeps, those of a child together,
// child c's from firstSweep[c] to firstSweep[c + 1]; the nodes the children
// fill.
struct RoundLayout {
  std::vector<Cell> cells;
  std::vector<const Node*> parentNodes;
  std::vector<Sweep> sweeps;
  std::vector<std::size_t> firstSweep;
  std::vector<Node*> childNodes;
};

// The cells a round took off the plan, kept with the round until it is
// made anew: a late thread may still read the parents' open points.
struct RoundCells {
  std::vector<NodePtr> parents;
  std::vector<NodePtr> children;
  // Each parent's bound, which holds in its children too: a child's own
  // may be the lower, its corners' signs being those at its own centre.
  std::vector<double> parentLeast;
  std::uint64_t firstId = 0;  // the first child's, the others' following
  std::uint64_t visits = 0;   // the points the sweeps look at
  std::size_t popped = 0;     // cells taken off the heap, those too small to halve among them
};

// What the thread that finishes a child finds of it. A line each: children
// next to each other are finished by different threads.
struct alignas(64) ChildFound {
  double least;
  double atCentre;  // the guide cost at its centre
  ParamVector centre;
  std::size_t open;
  std::size_t strips;
};

// A child's sums in the order of its sweeps, and its bounds: its parent's
// settled sums and those of its `count` sweeps' `sums`. The lists of its
// sweeps become its strips whole, the room of the strips it had going to
// the sweeps' places for the next threads that bound them; a list short
// enough to join the strip before it is copied there, so that strips stay
// few. A strip's room is let go when it is far longer than its points, so
// that nodes in the heap hold little more than their points.
ChildFound finishChild(Node& child, const Node& parent, SweepSums* sums, std::size_t count,
                       std::size_t points, const Cell& cell, const CellFrame& frame,
                       Point origin);

class CellPlan {
 public:
  // The search of `points` points over `root`, proven once the incumbent is
  // within `gap` of the bound.
  CellPlan(std::size_t points, const Cell& root, const Tunables& tunables, double gap);
  // The search of what `box` says is worth splitting.
  CellPlan(std::size_t points, const SearchedBox& box, const Tunables& tunables, double gap);
  CellPlan(const CellPlan&) = delete;
  CellPlan& operator=(const CellPlan&) = delete;

  // The root's centre, and its score: the incumbent to start from, and the
  // root on the heap of cells to split, its points in strips.
  ParamVector rootCentre() const;
  void start(double rootScore);

  // Takes the next round's cells off the heap, best first, and lays out
  // their children and sweeps. The cells `taken` held before (a round made
  // anew) go back to the plan first: no thread may still read them.
  void takeRound(RoundLayout& made, RoundCells& taken);

  // Once the children of `taken` are bounded, `found` and `cells` theirs:
  // of their centres the one that looks best, should it look better than
  // the incumbent, is scored with `score(centre)`; the children that may
  // hold a better cross go on the heap. One a round is enough: a child's
  // cost at its centre is that centre's score but for rounding, so the
  // centres that look next best do not beat it (scoring up to eight of them
  // changed no cell, visit or fitness of the benchmark's scenes, 500 to
  // 200 000 points, and cost a pass over the points each).
  template <class Score, class Cells>
  void conclude(RoundCells& taken, const ChildFound* found, const Cells& cells, Score&& score);

  // The parents of a round concluded, back to the plan once no thread may
  // still read them: their nodes, and their lists' room, serve new children.
  void recycle(std::vector<NodePtr>& parents);

  // A cross scored by another way in (the seed, a polish): the incumbent
  // should it score better. Its centre must be in the box.
  void offer(const ParamVector& cross, double score) { scored(cross, score); }
  // The centre of the cell of the least bound waiting, false where none is.
  bool bestCellCentre(ParamVector& centre) const;

  // Whether the cells left may still hold a better cross than the incumbent
  // by more than the gap.
  bool unproven() const { return !heap_.empty() && !provenAt(heap_.front().least); }
  // Whether the bound stays above the gap because of cells kept unsplit
  // (too small to halve usefully), or the box beyond reach.
  bool heldByUnsplit() const {
    return !unproven() && !provenAt(-std::max(unsplittable_, beyond_));
  }
  // The bytes the cells waiting hold (heldBytes of each): the same on any
  // thread count.
  std::uint64_t bytesHeld() const { return bytesHeld_; }
  // The nodes the plan holds, waiting or kept for their room: what letting
  // the plan go frees.
  std::size_t nodesHeld() const { return heap_.size() + spare_.size(); }
  // No cross with its centre in the box scores above this.
  double upperBound() const;
  // The least bound of the cells left, as a score; the incumbent's where
  // none is left.
  double bestBound() const { return heap_.empty() ? best_.fitness : -heap_.front().least; }
  const Cross& best() const { return best_; }
  // The counts so far: cells, point visits and evaluations.
  const CertifiedOutcome& counts() const { return counts_; }

 private:
  // A cell waiting to be split: what the plan needs of it to split it
  // beside its node, so that it never reads a node the threads wrote (a
  // line of another CPU's cache each).
  struct Entry {
    Cell cell;
    std::size_t open;    // its open points
    std::size_t strips;  // the strips they are in
    NodePtr node;
  };
  // A cell's place in the heap, its entry aside: the heap's moves stay
  // within few cache lines.
  struct Key {
    double least;  // the safe bound on any cost in the cell
    std::uint64_t id;
    std::size_t entry;
  };
  // The heap's order: the least bound first; of equal bounds, the first made.
  static bool before(const Key& a, const Key& b) {
    return a.least < b.least || (a.least == b.least && a.id < b.id);
  }

  double bestCost() const { return -best_.fitness; }
  bool provenAt(double least) const {
    return withinGap(best_.fitness, -least, gap_, tunables_.inlierDistance);
  }
  void scored(const ParamVector& centre, double score);
  void purge();
  void push(double least, std::uint64_t id, const Cell& cell, std::size_t open,
            std::size_t strips, NodePtr node);
  Entry pop(double& least);
  NodePtr newNode();

  bool tooSmall(const Cell& cell) const;

  std::size_t points_;
  Cell root_;
  bool reached_ = true;
  double beyond_ = -INFINITY;  // the score beyond reach
  double lever_;
  double floor_ = 0.0;
  std::uint64_t bytesHeld_ = 0;
  Tunables tunables_;
  double gap_;
  // How many cells, and point visits, a round takes at most.
  std::size_t roundCells_;
  std::size_t roundVisits_;
  std::vector<Key> heap_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> freeEntries_;
  std::uint64_t nextId_ = 0;
  double unsplittable_ = -INFINITY;  // the highest bound of cells too small to halve
  Cross best_{};
  CertifiedOutcome counts_;
  std::vector<NodePtr> spare_;  // nodes out of use, kept for their room
};

template <class Score, class Cells>
void CellPlan::conclude(RoundCells& taken, const ChildFound* found, const Cells& cells,
                        Score&& score) {
  const std::size_t childCount = taken.children.size();
  const double margin = 1e-12 * std::max(bestCost(), tunables_.inlierDistance);
  // Of equal costs, the first child's.
  std::size_t promising = childCount;
  double promise = bestCost() - margin;
  for (std::size_t c = 0; c < childCount; ++c) {
    if (found[c].atCentre < promise) {
      promising = c;
      promise = found[c].atCentre;
    }
  }
  if (promising < childCount) {
    const ParamVector& centre = found[promising].centre;
    scored(centre, score(centre));
  }
  const double cost = bestCost();
  for (std::size_t c = 0; c < childCount; ++c) {
    const ChildFound& f = found[c];
    const double least = std::max(f.least, taken.parentLeast[c / 2]);
    if (least < cost) {
      push(least, taken.firstId + c, cells[c], f.open, f.strips, std::move(taken.children[c]));
    } else {
      spare_.push_back(std::move(taken.children[c]));
    }
  }
  taken.children.clear();
}

}  // namespace morvanta_pso::internal::certify

#endif  // MORVANTA_CELL_PLAN_H_
