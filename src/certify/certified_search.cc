#include "certify/certified_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "certify/cell_bound.h"
#include "certify/quad_heap.h"
#include "certify/search_round.h"
#include "score/batch_fitness.h"
#include "threads/claimed_items.h"
#include "threads/thread_choice.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

using certify::Node;
using certify::NodePtr;
using certify::Round;
using certify::Stretch;
using certify::quadMake;
using certify::quadPop;
using certify::quadPush;

// The angles: a quarter turn from -0.2, its end the double above pi/2 past
// the start so that the range holds a whole quarter turn.
constexpr double angleStart = -0.2;
constexpr double quarterTurnAbove = 1.5707963267948968;

// The points of one stretch a thread takes, at most: a few thousand keep
// the threads' shares even and the partial sums few.
constexpr std::size_t stretchPoints = 2048;
// A round splits up to this many cells, fewer when their points are many:
// enough work for every thread, and few cells split that a search one cell
// at a time would have left (the count is the same for any thread count).
// From `pointsForLongRounds` points rounds are four times as long: each
// round costs the threads a start, or a wait for it, and a last stretch to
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
// A thread claims a round's stretches a few at a time where they are short,
// about `itemPoints` points an item: each claim and each finish moves a
// count every thread moves, and the threads had spent as long on those as
// on bounding stretches of a few dozen points.
constexpr std::size_t itemPoints = 512;
constexpr std::size_t itemStretches = 16;  // at most
// The stretches a round needs to be worth sharing among threads.
constexpr std::size_t roundForThreads = 4;
// The points at which scoring a few centres pays on threads.
constexpr std::size_t pointsForSharedScores = 100000;
// Below this many points a thread costs more than it saves.
constexpr std::size_t pointsForThreads = 2000;

// A cell waiting to be split: what the caller's thread needs of it to split
// it beside its node, so that it never reads a node the threads wrote (a
// line of another CPU's cache each).
struct Entry {
  Cell cell;
  std::size_t open;  // its open points
  std::size_t pieces;  // the pieces they are in
  NodePtr node;
};

// A cell's place in the heap, its entry aside: the heap's moves stay within
// few cache lines.
struct Key {
  double least;  // the safe bound on any cost in the cell
  std::uint64_t id;
  std::size_t entry;
};

// The heap's order: the least bound first; of equal bounds, the first made.
bool before(const Key& a, const Key& b) {
  return a.least < b.least || (a.least == b.least && a.id < b.id);
}

// Rounds in the ring: a thread late by more than that many rounds holds up
// the search until it comes back. Rounds that stream come a fraction of a
// millisecond apart; rounds started each for itself hold a quarter of a
// million point visits at least, and each round's room grows with its
// points. One thread alone needs but two, and fewer rounds' room stays in
// its caches.
constexpr std::size_t ringRounds = 16;
constexpr std::size_t ringRoundsStarted = 4;
// From `pointsForRoundsAhead` points to `pointsForSharedScores`, the rounds
// made ahead of the one the caller's thread waits to see finished: the
// threads have that many to go on with while it waits, and it makes each
// from the heap as it stands once the rounds before those are concluded.
// There a round ahead splits a few cells in a hundred more; with fewer
// points, whose rounds are short, up to a fifth more. Two ahead were no
// faster and split more cells.
constexpr std::size_t roundsAhead = 1;
constexpr std::size_t pointsForRoundsAhead = 20000;
constexpr std::size_t ringRoundsAlone = roundsAhead + 1;
// How long a thread of the stream watches for the next round before it
// sleeps: rounds come a fraction of a millisecond apart, and a thread that
// sleeps wakes late on a virtual machine.
constexpr std::int64_t streamWatchNs = 500000;

class Search {
 public:
  Search(PointSpan points, const CentreBox& centres, const CertifiedOptions& options)
      : points_(points),
        options_(options),
        tunables_(options.tunables),
        origin_{0.5 * centres.xMin + 0.5 * centres.xMax, 0.5 * centres.yMin + 0.5 * centres.yMax},
        grid_(buildPointGrid(points, {centres.xMin, centres.yMin, angleStart},
                             {centres.xMax, centres.yMax, angleStart + quarterTurnAbove},
                             tunables_)),
        roundSize_(points.size() >= pointsForLongRounds ? longRounds : shortRounds) {
    if (options.threads > 1) {
      pool_.reset(new ThreadPool(options.threads));
      choice_ = ThreadChoice(pool_->size());
    }
    own_.resize(pool_ != nullptr ? pool_->size() : 1);
    for (std::vector<StretchSums>& sums : own_) sums.resize(itemStretches);
    for (Round& round : ring_) {
      round.job = [this, &round](int share) {
        const CountedOut leaving{round.leftRound};
        try {
          bound(round, share == 0 ? Claims::toTheEnd : Claims::fresh);
        } catch (...) {
          round.fail(std::current_exception());
        }
      };
    }
    streamJob_ = [this](int share) {
      const CountedOut leaving{streamLeft_};
      if (share != 0) {
        followRounds();
        return;
      }
      // However the rounds end, the stream ends with them.
      struct End {
        Search& search;
        ~End() { search.endStream(); }
      } end{*this};
      rounds();
    };
    root_.x = {centres.xMin, centres.xMax};
    root_.y = {centres.yMin, centres.yMax};
    root_.angle = {angleStart, angleStart + quarterTurnAbove};
  }

  // Threads late for a round may still be at it.
  ~Search() {
    endStream();
    streamLeft_.await(streamEntered_);
    for (Round& round : ring_) round.awaitLeft();
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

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
  bool scoresShared() const { return pool_ != nullptr && points_.size() >= pointsForSharedScores; }
  void scoreCentre(const ParamVector& centre);
  void prepare(Round& round);
  const CellFrame& frameFor(Round& round, std::size_t c, CellFrame& own) const;
  void finish(Round& round, std::size_t c, const CellFrame& frame) const;
  bool lastStretch(Round& round, std::size_t c) const;
  // How a thread takes a round's stretches: alone, in order; as the caller
  // of a shared round, until every one is finished; as one of its other
  // threads, while any is left unclaimed.
  enum class Claims { alone, toTheEnd, fresh };
  void bound(Round& round, Claims claims);
  void conclude(Round& round);
  void boundOnThreads(Round& round);
  void rounds();
  void followRounds();
  bool awaitRound(std::uint64_t made);
  void endStream();
  void purge();
  void push(double least, std::uint64_t id, const Cell& cell, std::size_t open,
            std::size_t pieces, NodePtr node);
  Entry pop(double& least);
  NodePtr newNode();
  void recycleParents(Round& round);

  PointSpan points_;
  const CertifiedOptions& options_;
  Tunables tunables_;
  Point origin_;
  PointGrid grid_;
  RoundSize roundSize_;
  std::unique_ptr<ThreadPool> pool_;
  // How many of them a round takes, from the times rounds take.
  ThreadChoice choice_{1};
  PointSelection selection_;
  ParallelScratch scratch_;
  Cell root_;
  std::vector<Key> heap_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> freeEntries_;
  std::uint64_t nextId_ = 0;
  double unsplittable_ = -INFINITY;  // the highest bound of cells too small to halve
  Cross best_{};
  CertifiedOutcome outcome_;
  std::vector<NodePtr> spare_;  // nodes out of use, kept for their room
  // The next round's layout as this thread makes it, in its own caches.
  struct Layout {
    std::vector<Cell> cells;
    std::vector<const Node*> parentNodes;
    std::vector<Stretch> stretches;
    std::vector<std::size_t> firstStretch;
    std::vector<Node*> childNodes;
    std::vector<std::size_t> lastCount;
  } layout_;
  Round ring_[ringRounds];
  // Each thread's own sums of the stretches it bounds (ThreadPool::thisWorker()).
  std::vector<std::vector<StretchSums>> own_;
  // The rounds' stream: where scores need not be shared, the threads follow
  // the rounds as this thread makes them, for the whole search, instead of
  // being started for each round; a thread done with a round's stretches
  // goes on to the next while this one sees the last of them finished.
  bool streamed_ = false;
  WaitableCount posted_;  // the rounds made so far
  // The threads of the stream that will look at posted_ before they sleep:
  // while one does, this thread leaves the waking of those asleep to it.
  // A wake-up costs a system call and the waking of CPUs, which on a
  // virtual machine can take longer than a round.
  std::atomic<int> awake_{0};
  std::atomic<bool> streamEnded_{false};
  WaitableCount streamLeft_;  // the threads that have left the stream
  std::uint64_t streamEntered_ = 0;
  std::function<void(int)> streamJob_;
};

void Search::scoreCentre(const ParamVector& centre) {
  double score;
  if (scoresShared()) {
    batchFitnessParallel(points_, grid_, scratch_, *pool_, &centre, 1, &score);
  } else {
    batchFitness(points_, grid_, selection_, &centre, 1, &score);
  }
  ++outcome_.evaluations;
  if (score > best_.fitness) best_ = {centre[0], centre[1], centre[2], score};
}

void Search::push(double least, std::uint64_t id, const Cell& cell, std::size_t open,
                  std::size_t pieces, NodePtr node) {
  std::size_t e = entries_.size();
  if (freeEntries_.empty()) {
    entries_.push_back({cell, open, pieces, std::move(node)});
  } else {
    e = freeEntries_.back();
    freeEntries_.pop_back();
    entries_[e] = {cell, open, pieces, std::move(node)};
  }
  quadPush(heap_, Key{least, id, e}, before);
}

Entry Search::pop(double& least) {
  const Key key = quadPop(heap_, before);
  least = key.least;
  freeEntries_.push_back(key.entry);
  return std::move(entries_[key.entry]);
}

void Search::purge() {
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

void Search::recycleParents(Round& round) {
  for (NodePtr& p : round.parents) {
    if (p != nullptr) spare_.push_back(std::move(p));
  }
  round.parents.clear();
}

NodePtr Search::newNode() {
  if (spare_.empty()) return NodePtr(new Node);
  NodePtr n = std::move(spare_.back());
  spare_.pop_back();
  return n;
}

// Takes the next round's cells off the heap, best first, and fixes their
// children and stretches, on this thread.
void Search::prepare(Round& round) {
  // The round's last turn: once its late threads have left, its parents'
  // nodes, and their lists' room, serve new children.
  round.awaitLeft();
  round.failure.rethrow();
  recycleParents(round);
  round.concluded = false;
  round.children.clear();
  Layout& made = layout_;
  made.cells.clear();
  made.parentNodes.clear();
  made.stretches.clear();
  made.childNodes.clear();
  round.visits = 0;
  round.popped = 0;
  std::size_t visits = 0;
  while (!heap_.empty() && round.popped < roundSize_.cells &&
         visits < roundSize_.visits && !provenAt(heap_.front().least)) {
    double least;
    Entry parent = pop(least);
    ++round.popped;
    visits += 2 * parent.open;
    Cell low, high;
    if (!halveCell(parent.cell, tunables_.crossRadius, low, high)) {
      unsplittable_ = std::max(unsplittable_, -least);
      spare_.push_back(std::move(parent.node));
      continue;
    }
    ++outcome_.cells;
    for (const Cell& c : {low, high}) {
      const std::size_t index = round.children.size();
      for (std::size_t p = 0; p < parent.pieces; ++p) {
        made.stretches.push_back(
            {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(p)});
      }
      round.visits += parent.open;
      round.children.push_back(newNode());
      made.childNodes.push_back(round.children.back().get());
      made.cells.push_back(c);
    }
    made.parentNodes.push_back(parent.node.get());
    round.parents.push_back(std::move(parent.node));
  }
  outcome_.pointVisits += round.visits;
  const std::size_t childCount = round.children.size();
  const std::size_t stretchCount = made.stretches.size();
  // The room of a slot's rounds only grows: giving it back when a round is
  // smaller than the one before would free, and later take again, lists
  // that other threads took room for, which cost the caller's thread a
  // tenth of its time on 15 threads. A stretch's list has room for a few
  // stretches' points at most (a node's pieces let go of room far longer
  // than their points), so the room kept is a few megabytes.
  if (round.stretchSums.size() < stretchCount) round.stretchSums.resize(stretchCount);
  made.firstStretch.assign(childCount + 1, stretchCount);
  for (std::size_t k = stretchCount; k-- > 0;) made.firstStretch[made.stretches[k].child] = k;
  for (std::size_t c = childCount; c-- > 0;) {
    made.firstStretch[c] = std::min(made.firstStretch[c], made.firstStretch[c + 1]);
  }
  // Alone, this thread reads the round back itself.
  const bool past = pool_ != nullptr;
  round.childNodes.streamFrom(made.childNodes, past);
  round.cells.streamFrom(made.cells, past);
  round.parentNodes.streamFrom(made.parentNodes, past);
  round.stretches.streamFrom(made.stretches, past);
  round.firstStretch.streamFrom(made.firstStretch, past);
  if (round.frames.size() < childCount) round.frames.resize(childCount);
  if (round.finished.size() < childCount) round.finished.resize(childCount);
  if (round.atomics < childCount) {
    round.counted.reset(new std::atomic<std::size_t>[childCount]());
    round.framed.reset(new std::atomic<std::uint64_t>[childCount]());
    round.atomics = childCount;
  }
  round.firstId = nextId_;
  nextId_ += childCount;
  made.lastCount.resize(childCount);
  for (std::size_t c = 0; c < childCount; ++c) {
    const std::size_t stretches = made.firstStretch[c + 1] - made.firstStretch[c];
    made.lastCount[c] =
        stretches > 1 ? round.counted[c].load(std::memory_order_relaxed) + stretches : 0;
  }
  round.lastCount.streamFrom(made.lastCount, past);
  if (past) fenceStreamed();
  const std::size_t perItem =
      itemPoints * stretchCount / std::max<std::size_t>(round.visits, 1);
  round.stretchesPerItem = std::clamp<std::size_t>(perItem, 1, itemStretches);
  round.items.reset((stretchCount + round.stretchesPerItem - 1) / round.stretchesPerItem);
  round.failure.clear();
  for (std::size_t c = 0; c < childCount; ++c) {
    if (made.firstStretch[c + 1] == made.firstStretch[c]) {
      finish(round, c, frameOf(made.cells[c], tunables_));
    }
  }
}

// A child's frame: the first thread to need it works it out and publishes
// it; another that needs it meanwhile works out its own copy, the same
// bits, rather than wait. A child of one stretch has one thread to need it.
const CellFrame& Search::frameFor(Round& round, std::size_t c, CellFrame& own) const {
  if (round.stretchesOf(c) == 1) {
    own = frameOf(round.cells[c], tunables_);
    return own;
  }
  const std::uint64_t published = 2 * round.firstId + 2;
  std::uint64_t mark = round.framed[c].load(std::memory_order_acquire);
  if (mark == published) return round.frames[c];
  own = frameOf(round.cells[c], tunables_);
  if (mark < published - 1 &&
      round.framed[c].compare_exchange_strong(mark, published - 1, std::memory_order_relaxed)) {
    round.frames[c] = own;
    round.framed[c].store(published, std::memory_order_release);
  }
  return own;
}

// A child's sums in the order of its stretches and its bounds, worked out
// by the thread that bounds its last stretch, so that no thread waits for
// another within a round. The lists of its stretches become its pieces
// whole, the room of the pieces it had going to the stretches' places for
// the next threads that bound them; a list short enough to join the piece
// before it is copied there, so that pieces stay few. A piece's room is
// let go when it is far longer than its points, so that nodes in the heap
// hold little more than their points.
void Search::finish(Round& round, std::size_t c, const CellFrame& frame) const {
  Node& n = *round.childNodes[c];
  n.sums = round.parentNodes[c / 2]->sums;
  const std::size_t first = round.firstStretch[c], last = round.firstStretch[c + 1];
  std::size_t count = 0, pieces = 0;
  double openLeast = 0.0, openAtCentre = 0.0;
  for (std::size_t k = first; k < last; ++k) {
    StretchSums& s = round.stretchSums[k];
    addSettled(n.sums, s.settled);
    openLeast += s.openLeast;
    openAtCentre += s.openAtCentre;
    if (s.open.empty()) continue;
    count += s.open.size();
    if (pieces > 0 && n.open[pieces - 1].size() + s.open.size() <= stretchPoints) {
      std::vector<std::uint32_t>& joined = n.open[pieces - 1];
      joined.insert(joined.end(), s.open.begin(), s.open.end());
      continue;
    }
    if (pieces == n.open.size()) n.open.emplace_back();
    n.open[pieces].swap(s.open);
    ++pieces;
  }
  n.open.resize(pieces);
  for (std::vector<std::uint32_t>& piece : n.open) {
    if (piece.capacity() > 2 * piece.size() + 1024) {
      std::vector<std::uint32_t>(piece.begin(), piece.end()).swap(piece);
    }
  }
  const CellCosts costs =
      cellCosts(n.sums, openLeast, openAtCentre, points_.size(), round.cells[c], frame, origin_);
  round.finished[c] = {costs.least, costs.atCentre, {frame.xc, frame.yc, frame.tc}, count, pieces};
}

// Whether the stretch of child c just finished is its last: a child of one
// stretch leaves its count alone.
bool Search::lastStretch(Round& round, std::size_t c) const {
  return round.stretchesOf(c) == 1 ||
         round.counted[c].fetch_add(1, std::memory_order_acq_rel) + 1 == round.lastCount[c];
}

// Bounds the round's stretches that are left, with whichever threads come,
// each into the thread's own sums: the first to finish a stretch puts its
// sums in the round's place, and whoever puts a child's last stretch
// finishes the child. The caller of a shared round returns once every
// stretch is finished, bounding again those overdue; the others leave once
// none is left to claim, to be ready at once for the next round.
void Search::bound(Round& round, Claims claims) {
  if (claims == Claims::alone) {
    for (std::size_t k = 0; k < round.stretches.size(); ++k) {
      const Stretch& s = round.stretches[k];
      const std::vector<std::uint32_t>& piece = round.parentNodes[s.child / 2]->open[s.piece];
      CellFrame own;
      const CellFrame& frame = frameFor(round, s.child, own);
      boundStretch(points_, origin_, frame, piece.data(), piece.size(), round.stretchSums[k]);
      if (lastStretch(round, s.child)) finish(round, s.child, frame);
    }
    return;
  }
  std::vector<StretchSums>& mine = own_[pool_ != nullptr ? pool_->thisWorker() : 0];
  CellFrame frames[itemStretches];
  bool takenOver = false;
  auto claim = [&] {
    return claims == Claims::toTheEnd ? round.items.claim(takenOver) : round.items.claimFresh();
  };
  for (std::size_t i; (i = claim()) != ClaimedItems::none;) {
    const std::size_t first = i * round.stretchesPerItem;
    const std::size_t end = std::min(first + round.stretchesPerItem, round.stretches.size());
    for (std::size_t k = first; k < end; ++k) {
      const Stretch& s = round.stretches[k];
      const std::vector<std::uint32_t>& piece = round.parentNodes[s.child / 2]->open[s.piece];
      CellFrame own;
      frames[k - first] = frameFor(round, s.child, own);
      boundStretch(points_, origin_, frames[k - first], piece.data(), piece.size(),
                   mine[k - first]);
    }
    round.items.finish(i, [&] {
      for (std::size_t k = first; k < end; ++k) {
        std::swap(round.stretchSums[k], mine[k - first]);
        const std::size_t child = round.stretches[k].child;
        if (lastStretch(round, child)) finish(round, child, frames[k - first]);
      }
    });
  }
  // The others leave a failed round as they would a finished one.
  if (claims == Claims::toTheEnd) round.failure.rethrow();
}

// Once a round is bounded: of its children's centres, the one that looks
// best is scored, should it look better than the incumbent; the children
// that may hold a better cross go on the heap. One a round is enough: a
// child's cost at its centre is that centre's score but for rounding, so
// the centres that look next best do not beat it (scoring up to eight of
// them changed no cell, visit or fitness of the benchmark's scenes, 500 to
// 200 000 points, and cost a pass over the points each).
void Search::conclude(Round& round) {
  // The parents' nodes of the rounds concluded, and their lists' room, serve
  // new children as soon as no late thread may still read them.
  round.concluded = true;
  for (Round& r : ring_) {
    if (r.concluded && !r.parents.empty() && r.closeIfLeft()) recycleParents(r);
  }
  const std::size_t childCount = round.children.size();
  const double margin = 1e-12 * std::max(bestCost(), tunables_.inlierDistance);
  // Of equal costs, the first child's.
  std::size_t promising = childCount;
  double promise = bestCost() - margin;
  for (std::size_t c = 0; c < childCount; ++c) {
    if (round.finished[c].atCentre < promise) {
      promising = c;
      promise = round.finished[c].atCentre;
    }
  }
  if (promising < childCount) {
    const double before = best_.fitness;
    scoreCentre(round.finished[promising].centre);
    if (best_.fitness > before) purge();
  }
  const double cost = bestCost();
  for (std::size_t c = 0; c < childCount; ++c) {
    const Round::Finished& f = round.finished[c];
    if (f.least < cost) {
      push(f.least, round.firstId + c, round.cells[c], f.open, f.pieces,
           std::move(round.children[c]));
    } else {
      spare_.push_back(std::move(round.children[c]));
    }
  }
  round.children.clear();
}

// Bounds a round of a search whose scores are shared among the threads:
// on as many of them as the rounds' times say pay, each round started for
// itself. The round is done once its stretches are: a thread that lost its
// CPU meanwhile finds that out when it comes back (ThreadPool::share).
void Search::boundOnThreads(Round& round) {
  if (pool_ == nullptr || round.stretches.size() < roundForThreads) {
    // A round of few points runs on this thread alone: waking the others
    // would cost more than it saves.
    bound(round, Claims::alone);
    return;
  }
  choice_.run(static_cast<double>(std::max<std::uint64_t>(round.visits, 1)), [&](int threads) {
    if (threads > 1) {
      round.entered += static_cast<std::uint64_t>(threads);
      pool_->share(round.job, threads);
      round.failure.rethrow();
    } else {
      bound(round, Claims::alone);
    }
  });
}

// The threads of the stream, the caller's aside: each takes the rounds in
// turn as they are made, the stretches left to claim in each.
void Search::followRounds() {
  for (std::uint64_t r = 0;; ++r) {
    if (!awaitRound(r + 1)) return;
    // Whoever sees a round first wakes those asleep for it.
    posted_.wakeReached();
    // A thread far behind (it lost its CPU) skips to the rounds that may
    // still have stretches to claim: the last made.
    const std::uint64_t made = posted_.value();
    if (made > r + roundsAhead + 1) r = made - (roundsAhead + 1);
    Round& round = ring_[r % ringRounds];
    if (!round.enter(r)) continue;
    try {
      bound(round, Claims::fresh);
    } catch (...) {
      round.fail(std::current_exception());
    }
    round.leave();
  }
}

// Waits for `made` rounds to be made, false once the stream has ended
// before: the thread counts itself out of awake_ while it sleeps.
bool Search::awaitRound(std::uint64_t made) {
  auto ended = [&] { return streamEnded_.load(std::memory_order_acquire); };
  if (!spinFor([&] { return posted_.value() >= made || ended(); }, streamWatchNs)) {
    awake_.fetch_sub(1, std::memory_order_seq_cst);
    posted_.await(made, -1, ended, 0);
    awake_.fetch_add(1, std::memory_order_seq_cst);
  }
  return posted_.value() >= made;
}

void Search::endStream() {
  if (!streamed_) return;
  streamEnded_.store(true, std::memory_order_seq_cst);
  posted_.wakeAll();
}

// The rounds, on this thread, from the first to the last. Below
// `pointsForSharedScores` points the threads stream; from
// `pointsForRoundsAhead` rounds are made `roundsAhead` ahead of the one this
// thread waits to see finished (then concludes), which the threads bound
// while this thread, which alone touches the heap, works between rounds.
// With more points, scores are shared among the threads, which cannot run
// beside a round, and each round is started on them for itself. Either way
// the steps and their order depend on the points alone, never on the threads
// or their timing.
void Search::rounds() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const bool started = points_.size() >= pointsForSharedScores;  // each round for itself
  const std::size_t ahead = !started && points_.size() >= pointsForRoundsAhead ? roundsAhead : 0;
  const std::size_t ring = pool_ == nullptr ? ringRoundsAlone
                           : started        ? ringRoundsStarted
                                            : ringRounds;
  std::uint64_t made = 0, done = 0;
  std::size_t splitting = 0;  // rounds made and not concluded that split cells
  auto make = [&] {
    Round& round = ring_[made % ring];
    prepare(round);
    if (streamed_) {
      round.number.store(made, std::memory_order_seq_cst);
      // A thread awake sees it and wakes those asleep; should none be
      // awake, this one wakes them.
      if (posted_.publish(made + 1) && awake_.load(std::memory_order_seq_cst) == 0) {
        posted_.wakeReached();
      }
    }
    ++made;
    splitting += round.popped > 0;
  };
  auto finishNext = [&] {
    Round& round = ring_[done % ring];
    if (started) {
      boundOnThreads(round);
    } else {
      // Those asleep for this round that no thread of the stream has woken
      // (the one awake has lost its CPU, say) are woken here at the latest;
      // those for the rounds made since are left to the threads a while.
      if (streamed_) posted_.wakeReached(done + 1);
      bound(round, streamed_ ? Claims::toTheEnd : Claims::alone);
    }
    conclude(round);
    ++done;
    splitting -= round.popped > 0;
    return round.popped > 0;
  };
  for (std::size_t i = 0; i <= ahead; ++i) make();
  std::uint64_t count = 0;
  while (splitting > 0) {
    checkStop();
    if (options_.timeLimit > 0 &&
        std::chrono::duration<double>(Clock::now() - start).count() >= options_.timeLimit) {
      // The rounds under way are finished, so that every cell taken off the
      // heap is in the bound reported.
      while (done < made) finishNext();
      outcome_.timedOut = !heap_.empty() && !provenAt(heap_.front().least);
      break;
    }
    const bool split = finishNext();
    make();
    if (options_.progress != nullptr && split && ++count % 1000 == 0) {
      *options_.progress << "certified: " << outcome_.cells << " cells, best " << best_.fitness
                         << ", bound " << (heap_.empty() ? best_.fitness : -heap_.front().least)
                         << std::endl;
    }
  }
}

CertifiedOutcome Search::run() {
  checkStop();
  const CellFrame rootFrame = frameOf(root_, tunables_);
  best_ = {rootFrame.xc, rootFrame.yc, rootFrame.tc, -INFINITY};
  const ParamVector rootCentre = {rootFrame.xc, rootFrame.yc, rootFrame.tc};
  scoreCentre(rootCentre);
  NodePtr root(new Node);
  for (std::size_t b = 0; b < points_.size(); b += stretchPoints) {
    std::vector<std::uint32_t>& piece = root->open.emplace_back();
    for (std::size_t i = b; i < std::min(points_.size(), b + stretchPoints); ++i) {
      piece.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const double rootLeast = 0.0;
  const std::uint64_t rootId = nextId_++;
  if (rootLeast < bestCost()) {
    const std::size_t pieces = root->open.size();
    push(rootLeast, rootId, root_, points_.size(), pieces, std::move(root));
  }
  streamed_ = pool_ != nullptr && !scoresShared();
  if (streamed_) {
    streamEntered_ += static_cast<std::uint64_t>(pool_->size());
    awake_.store(pool_->size() - 1, std::memory_order_relaxed);
    pool_->share(streamJob_, pool_->size());
  } else {
    rounds();
  }
  double upper = best_.fitness;
  if (!heap_.empty()) upper = std::max(upper, -heap_.front().least);
  upper = std::max(upper, unsplittable_);
  outcome_.cross = best_;
  outcome_.upperBound = upper;
  return outcome_;
}

}  // namespace

CertifiedOutcome certifiedSearch(PointSpan points, const CentreBox& centres,
                                 const CertifiedOptions& options) {
  Search search(points, centres, options);
  return search.run();
}

int certifiedThreadsToUse(int asked, std::size_t points, int cpus) {
  const int pays = points < pointsForThreads ? 1 : std::max(cpus, 1);
  return asked > 0 ? std::min(asked, pays) : pays;
}

}  // namespace morvanta_pso::internal
