#include "certify/certified_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "certify/cell_bound.h"
#include "score/batch_fitness.h"
#include "threads/thread_choice.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// The angles: a quarter turn from -0.2, its end the double above pi/2 past
// the start so that the range holds a whole quarter turn.
constexpr double angleStart = -0.2;
constexpr double quarterTurnAbove = 1.5707963267948968;

// The points of one stretch a thread takes: a few thousand keep the
// threads' shares even and the partial sums few.
constexpr std::size_t stretchPoints = 2048;
// A round splits up to this many cells, fewer when their points are many:
// enough work for every thread, and few cells split that a search one cell
// at a time would have left (the count is the same for any thread count).
// From `pointsForLongRounds` points rounds are four times as long: each
// round starts and stops the threads, which costs about as much as the
// round itself when cells hold a few hundred points each, and the cells
// split beyond what a search one at a time would have split stay a few in
// a hundred; below it they would be as many again as the threads save.
struct RoundSize {
  std::size_t cells;
  std::size_t visits;
};
constexpr RoundSize shortRounds = {64, std::size_t(1) << 16};
constexpr RoundSize longRounds = {256, std::size_t(1) << 18};
constexpr std::size_t pointsForLongRounds = 20000;
// Centres scored exactly in a round at most, the most promising first.
constexpr int roundScores = 8;
// The stretches a round needs to be worth sharing among threads.
constexpr std::size_t roundForThreads = 4;
// The points at which scoring a few centres pays on threads.
constexpr std::size_t pointsForSharedScores = 100000;
// Below this many points a thread costs more than it saves.
constexpr std::size_t pointsForThreads = 2000;

struct Node {
  Cell cell;
  double least = 0.0;  // the safe bound on any cost in the cell
  std::uint64_t id = 0;
  SettledSums sums;
  std::vector<std::uint32_t> open;
};
using NodePtr = std::unique_ptr<Node>;

// The heap's order: the least bound on top; of equal bounds, the first made.
struct Later {
  bool operator()(const NodePtr& a, const NodePtr& b) const {
    return a->least > b->least || (a->least == b->least && a->id > b->id);
  }
};

// A child whose centre looks better than the incumbent, and its cost there.
struct Promise {
  double cost;
  std::size_t child;
};

// One stretch of a parent's open points against one child.
struct Stretch {
  std::size_t child;
  std::size_t begin;
  std::size_t end;
};

class Search {
 public:
  Search(PointSpan points, const CentreBox& centres, const SearchOptions& options)
      : points_(points),
        options_(options),
        tunables_{options.inlierDistance, options.radius},
        origin_{0.5 * centres.xMin + 0.5 * centres.xMax, 0.5 * centres.yMin + 0.5 * centres.yMax},
        grid_(buildPointGrid(points, {centres.xMin, centres.yMin, angleStart},
                             {centres.xMax, centres.yMax, angleStart + quarterTurnAbove},
                             tunables_)) {
    if (options.threads > 1) {
      pool_.reset(new ThreadPool(options.threads));
      choice_ = ThreadChoice(pool_->size());
    }
    root_.x = {centres.xMin, centres.xMax};
    root_.y = {centres.yMin, centres.yMax};
    root_.angle = {angleStart, angleStart + quarterTurnAbove};
  }

  CertifiedOutcome run();

 private:
  double bestCost() const { return -best_.fitness; }
  bool provenAt(double least) const {
    return withinGap(best_.fitness, -least, options_.gap, tunables_.inlierDistance);
  }
  void checkStop() const {
    if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
      throw SearchStopped();
    }
  }
  void scoreCentres(const std::vector<const CellFrame*>& frames);
  void splitRound(std::vector<NodePtr>& parents);
  void purge();
  NodePtr newNode();

  PointSpan points_;
  const SearchOptions& options_;
  Tunables tunables_;
  Point origin_;
  PointGrid grid_;
  std::unique_ptr<ThreadPool> pool_;
  // How many of them a round takes, from the times rounds take.
  ThreadChoice choice_{1};
  PointSelection selection_;
  ParallelScratch scratch_;
  Cell root_;
  std::vector<NodePtr> heap_;
  std::uint64_t nextId_ = 0;
  double unsplittable_ = -INFINITY;  // the highest bound of cells too small to halve
  Cross best_{};
  CertifiedOutcome outcome_;
  std::vector<StretchSums> stretchSums_;
  // A round's working: kept from round to round for their room.
  std::vector<NodePtr> spare_;  // nodes out of use
  std::vector<NodePtr> children_;
  std::vector<Cell> cells_;
  std::vector<const Node*> parentOf_;
  std::vector<Stretch> stretches_;
  std::vector<std::size_t> firstStretch_;
  std::vector<CellFrame> frames_;
  std::vector<double> atCentre_;
  std::vector<Promise> promising_;
  // Per child: its stretches left to bound, and whether its frame is
  // published (2) or being written (1).
  std::unique_ptr<std::atomic<std::size_t>[]> left_;
  std::unique_ptr<std::atomic<int>[]> framed_;
  std::size_t leftSize_ = 0;
};

void Search::scoreCentres(const std::vector<const CellFrame*>& frames) {
  if (frames.empty()) return;
  ParamVector candidates[batchWidth];
  double scores[batchWidth];
  const int count = static_cast<int>(std::min<std::size_t>(frames.size(), batchWidth));
  for (int j = 0; j < count; ++j) {
    candidates[j] = {frames[j]->xc, frames[j]->yc, frames[j]->tc};
  }
  if (pool_ != nullptr && points_.size() >= pointsForSharedScores) {
    batchFitnessParallel(points_, grid_, scratch_, *pool_, candidates, count, scores);
  } else {
    batchFitness(points_, grid_, selection_, candidates, count, scores);
  }
  outcome_.evaluations += static_cast<std::uint64_t>(count);
  for (int j = 0; j < count; ++j) {
    if (scores[j] > best_.fitness) {
      best_ = {candidates[j][0], candidates[j][1], candidates[j][2], scores[j]};
    }
  }
}

void Search::purge() {
  const double cost = bestCost();
  heap_.erase(std::remove_if(heap_.begin(), heap_.end(),
                             [&](const NodePtr& n) { return n->least >= cost; }),
              heap_.end());
  std::make_heap(heap_.begin(), heap_.end(), Later());
}

NodePtr Search::newNode() {
  if (spare_.empty()) return NodePtr(new Node);
  NodePtr n = std::move(spare_.back());
  spare_.pop_back();
  return n;
}

void Search::splitRound(std::vector<NodePtr>& parents) {
  // The round's cells and stretches are fixed here, on this thread; each
  // child's frame, sums and bounds are worked out on the threads.
  children_.clear();
  const std::uint64_t visitsBefore = outcome_.pointVisits;
  cells_.clear();
  parentOf_.clear();
  stretches_.clear();
  for (NodePtr& parent : parents) {
    Cell low, high;
    if (!halveCell(parent->cell, tunables_.crossRadius, low, high)) {
      unsplittable_ = std::max(unsplittable_, -parent->least);
      spare_.push_back(std::move(parent));
      continue;
    }
    ++outcome_.cells;
    for (const Cell& c : {low, high}) {
      const std::size_t index = children_.size();
      const std::size_t n = parent->open.size();
      for (std::size_t b = 0; b < n; b += stretchPoints) {
        stretches_.push_back({index, b, std::min(n, b + stretchPoints)});
      }
      outcome_.pointVisits += n;
      children_.push_back(newNode());
      cells_.push_back(c);
      parentOf_.push_back(parent.get());
    }
  }
  const std::size_t childCount = children_.size();
  if (stretchSums_.size() < stretches_.size()) stretchSums_.resize(stretches_.size());
  firstStretch_.assign(childCount + 1, stretches_.size());
  for (std::size_t k = stretches_.size(); k-- > 0;) firstStretch_[stretches_[k].child] = k;
  for (std::size_t c = childCount; c-- > 0;) {
    firstStretch_[c] = std::min(firstStretch_[c], firstStretch_[c + 1]);
  }
  if (frames_.size() < childCount) frames_.resize(childCount);
  atCentre_.assign(childCount, 0.0);
  if (leftSize_ < childCount) {
    left_.reset(new std::atomic<std::size_t>[childCount]);
    framed_.reset(new std::atomic<int>[childCount]);
    leftSize_ = childCount;
  }
  const std::uint64_t firstId = nextId_;
  nextId_ += childCount;
  // A child's frame: the first thread to need it works it out and publishes
  // it; another that needs it meanwhile works out its own copy, the same
  // bits, rather than wait.
  auto frameFor = [&](std::size_t c, CellFrame& own) -> const CellFrame& {
    if (framed_[c].load(std::memory_order_acquire) == 2) return frames_[c];
    own = frameOf(cells_[c], tunables_);
    int expected = 0;
    if (framed_[c].compare_exchange_strong(expected, 1, std::memory_order_relaxed)) {
      frames_[c] = own;
      framed_[c].store(2, std::memory_order_release);
    }
    return own;
  };
  // Each child's sums in the order of its stretches and its bounds, worked
  // out by the thread that bounds its last stretch, so that no thread waits
  // for another within a round. A recycled node's list of open points is let
  // go when it is far longer than the child's, so that nodes in the heap
  // hold little more than their points.
  auto finish = [&](std::size_t c) {
    Node& n = *children_[c];
    n.cell = cells_[c];
    n.id = firstId + c;
    n.sums = parentOf_[c]->sums;
    std::size_t count = 0;
    for (std::size_t k = firstStretch_[c]; k < firstStretch_[c + 1]; ++k) {
      count += stretchSums_[k].open.size();
    }
    if (n.open.capacity() > 2 * count + 1024) std::vector<std::uint32_t>().swap(n.open);
    n.open.clear();
    n.open.reserve(count);
    double openLeast = 0.0, openAtCentre = 0.0;
    for (std::size_t k = firstStretch_[c]; k < firstStretch_[c + 1]; ++k) {
      const StretchSums& s = stretchSums_[k];
      addSettled(n.sums, s.settled);
      openLeast += s.openLeast;
      openAtCentre += s.openAtCentre;
      n.open.insert(n.open.end(), s.open.begin(), s.open.end());
    }
    CellFrame own;
    const CellCosts costs = cellCosts(n.sums, openLeast, openAtCentre, points_.size(), n.cell,
                                      frameFor(c, own), origin_);
    n.least = costs.least;
    atCentre_[c] = costs.atCentre;
  };
  for (std::size_t c = 0; c < childCount; ++c) {
    left_[c].store(firstStretch_[c + 1] - firstStretch_[c], std::memory_order_relaxed);
    framed_[c].store(0, std::memory_order_relaxed);
  }
  for (std::size_t c = 0; c < childCount; ++c) {
    if (firstStretch_[c + 1] == firstStretch_[c]) finish(c);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&](int) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < stretches_.size();) {
      const Stretch& s = stretches_[k];
      CellFrame own;
      boundStretch(points_, origin_, frameFor(s.child, own),
                   parentOf_[s.child]->open.data() + s.begin, s.end - s.begin, stretchSums_[k]);
      if (left_[s.child].fetch_sub(1, std::memory_order_acq_rel) == 1) finish(s.child);
    }
  };
  // A round of few points runs on this thread alone: waking the others
  // would cost more than it saves.
  if (pool_ != nullptr && stretches_.size() >= roundForThreads) {
    const std::uint64_t visits = outcome_.pointVisits - visitsBefore;
    choice_.run(static_cast<double>(std::max<std::uint64_t>(visits, 1)), [&](int threads) {
      if (threads > 1) {
        pool_->run(work, threads);
      } else {
        work(0);
      }
    });
  } else {
    work(0);
  }
  // The parents' nodes, and their lists' room, serve the next round's
  // children.
  for (NodePtr& p : parents) {
    if (p != nullptr) spare_.push_back(std::move(p));
  }
  parents.clear();
  // The centres that look better than the incumbent, best first.
  std::vector<Promise>& promising = promising_;
  promising.clear();
  const double margin = 1e-12 * std::max(bestCost(), tunables_.inlierDistance);
  for (std::size_t c = 0; c < childCount; ++c) {
    if (atCentre_[c] < bestCost() - margin) promising.push_back({atCentre_[c], c});
  }
  std::stable_sort(promising.begin(), promising.end(),
                   [](const Promise& a, const Promise& b) { return a.cost < b.cost; });
  if (promising.size() > static_cast<std::size_t>(roundScores)) promising.resize(roundScores);
  std::vector<const CellFrame*> toScore;
  for (const Promise& p : promising) toScore.push_back(&frames_[p.child]);
  const double before = best_.fitness;
  scoreCentres(toScore);
  if (best_.fitness > before) purge();
  const double cost = bestCost();
  for (NodePtr& child : children_) {
    if (child->least < cost) {
      heap_.push_back(std::move(child));
      std::push_heap(heap_.begin(), heap_.end(), Later());
    } else {
      spare_.push_back(std::move(child));
    }
  }
}

CertifiedOutcome Search::run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  checkStop();
  const CellFrame rootFrame = frameOf(root_, tunables_);
  best_ = {rootFrame.xc, rootFrame.yc, rootFrame.tc, -INFINITY};
  scoreCentres({&rootFrame});
  NodePtr root(new Node);
  root->cell = root_;
  root->id = nextId_++;
  root->open.resize(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) root->open[i] = static_cast<std::uint32_t>(i);
  root->least = 0.0;
  if (root->least < bestCost()) heap_.push_back(std::move(root));
  std::uint64_t rounds = 0;
  const RoundSize round = points_.size() >= pointsForLongRounds ? longRounds : shortRounds;
  std::vector<NodePtr> parents;
  while (!heap_.empty() && !provenAt(heap_.front()->least)) {
    checkStop();
    if (options_.timeLimit > 0 &&
        std::chrono::duration<double>(Clock::now() - start).count() >= options_.timeLimit) {
      outcome_.timedOut = true;
      break;
    }
    std::size_t visits = 0;
    while (!heap_.empty() && parents.size() < round.cells && visits < round.visits &&
           !provenAt(heap_.front()->least)) {
      std::pop_heap(heap_.begin(), heap_.end(), Later());
      NodePtr n = std::move(heap_.back());
      heap_.pop_back();
      visits += 2 * n->open.size();
      parents.push_back(std::move(n));
    }
    splitRound(parents);
    if (options_.progress != nullptr && ++rounds % 1000 == 0) {
      *options_.progress << "certified: " << outcome_.cells << " cells, best " << best_.fitness
                         << ", bound " << (heap_.empty() ? best_.fitness : -heap_.front()->least)
                         << std::endl;
    }
  }
  double upper = best_.fitness;
  if (!heap_.empty()) upper = std::max(upper, -heap_.front()->least);
  upper = std::max(upper, unsplittable_);
  outcome_.cross = best_;
  outcome_.upperBound = upper;
  return outcome_;
}

}  // namespace

CertifiedOutcome certifiedSearch(PointSpan points, const CentreBox& centres,
                                 const SearchOptions& options) {
  Search search(points, centres, options);
  return search.run();
}

int certifiedThreadsToUse(int asked, std::size_t points, int cpus) {
  const int pays = points < pointsForThreads ? 1 : std::max(cpus, 1);
  return asked > 0 ? std::min(asked, pays) : pays;
}

}  // namespace morvanta_pso::internal
