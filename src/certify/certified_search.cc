#include "certify/certified_search.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <unistd.h>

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
#include "certify/cell_plan.h"
#include "certify/incumbent_polish.h"
#include "certify/search_round.h"
#include "score/batch_fitness.h"
#include "search/robust_search.h"
#include "search/settings.h"
#include "search/swarm.h"
#include "threads/address_space.h"
#include "threads/claimed_items.h"
#include "threads/thread_choice.h"
#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

using certify::CellPlan;
using certify::Round;
using certify::RoundLayout;
using certify::Sweep;

// A thread claims a round's sweeps a few at a time where they are short,
// about `itemPoints` points an item: each claim and each finish moves a
// count every thread moves, and the threads had spent as long on those as
// on bounding sweeps of a few dozen points.
constexpr std::size_t itemPoints = 512;
constexpr std::size_t itemSweeps = 16;  // at most
// The sweeps a round needs to be worth sharing among threads.
constexpr std::size_t roundForThreads = 4;
// The points at which scoring a few centres pays on threads.
constexpr std::size_t pointsForSharedScores = 100000;
// Below this many points a thread costs more than it saves.
constexpr std::size_t pointsForThreads = 2000;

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

// The first incumbent: a robust search of this many particles and
// iterations, a fraction of the default search's candidates, which starts
// the bound off near the best cross instead of at the box's middle.
constexpr int seedParticles = 30;
constexpr int seedIterations = 20;
// The polish of the incumbent: up to `polishCandidates` candidates a time,
// whenever a cell's centre has bettered it, and from the centre of the cell
// of the best bound every `roundsToPolish` rounds; in all, `polishCredit`
// candidates and one for every `visitsPerPolish` passes' worth of point
// visits, so that it costs a small share of the bounding. (A credit of 600
// spent a tenth of the time of a proof at 5 000 to 50 000 points and changed
// no fitness of the benchmark's scenes, 500 to 50 000 points: where the
// cells' centres cannot reach the best cross, the search goes on, and its
// visits earn the polish its candidates.)
constexpr long long polishCandidates = 120;
constexpr std::uint64_t roundsToPolish = 64;
constexpr long long polishCredit = 120;
constexpr std::uint64_t visitsPerPolish = 8;

// What letting one node of the plan go takes, measured with a few million
// held, the allocator's merge of them afterwards included (certifiedSearch):
// a run with --gap 0 then ends within a few per cent of its time limit.
constexpr double secondsToLetGoANode = 6e-7;
// From how many nodes held the allocator is given its memory back at the
// end (certifiedSearch).
constexpr std::size_t nodesWorthTrimming = std::size_t{1} << 16;

// The address space a thread of the search takes beyond the first: the
// allocator's own heap for the thread (64 MB reserved), its stack and its
// sweeps' lists. And what the first takes beyond the cells' bytes counted:
// the rounds' room, the nodes kept for their room, the points' grid.
constexpr std::uint64_t roomPerThread = std::uint64_t{65} << 20;
constexpr std::uint64_t roomPerPoint = 32;

// Under an address-space limit, the most of `threads` that leave the room
// for the cells' `memoryLimit` and a quarter more (the nodes kept for their
// room, the rounds'), with the one thread's own: a run that fits on one CPU
// fits on all, the same bits.
int threadsTheRoomAllows(int threads, std::uint64_t memoryLimit, std::size_t points) {
  if (threads <= 1) return threads;
  const std::uint64_t left = addressSpaceLeft();
  if (left == UINT64_MAX) return threads;
  const std::uint64_t needed = memoryLimit + memoryLimit / 4 + roomPerPoint * points;
  if (left <= needed + roomPerThread) return 1;
  const std::uint64_t room = 1 + (left - needed) / roomPerThread;
  return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), room));
}

// The runner of the certified search: the rounds its plan lays out, bounded
// on the threads (or on this one), and handed back to the plan in the order
// they were made.
class Search {
 public:
  Search(PointSpan points, const CentreBox& centres, const CertifiedOptions& options)
      : points_(points),
        options_(options),
        tunables_(options.tunables),
        centres_(centres),
        box_(certify::searchedBox(points, centres, tunables_)),
        origin_(box_.origin),
        root_(box_.root),
        grid_(buildPointGrid(points, {root_.x.lo, root_.y.lo, root_.angle.lo},
                             {root_.x.hi, root_.y.hi, root_.angle.hi}, tunables_)),
        plan_(points.size(), box_, box_.tunables, options.gap),
        memoryLimit_(options.memoryLimit != 0 ? options.memoryLimit : defaultMemoryLimit()) {
    const int threads = threadsTheRoomAllows(options.threads, memoryLimit_, points.size());
    if (threads > 1) {
      pool_.reset(new ThreadPool(threads));
      choice_ = ThreadChoice(pool_->size());
    }
    own_.resize(pool_ != nullptr ? pool_->size() : 1);
    for (std::vector<SweepSums>& sums : own_) sums.resize(itemSweeps);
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
  // The nodes the plan holds, waiting or kept for their room.
  std::size_t nodesHeld() const { return plan_.nodesHeld(); }

 private:
  void checkStop() const {
    if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
      throw SearchStopped();
    }
  }
  bool scoresShared() const { return pool_ != nullptr && points_.size() >= pointsForSharedScores; }
  double score(const ParamVector& centre);
  void scoreMany(const ParamVector* centres, int count, double* scores);
  void seed();
  void polishFrom(const Cross& start, bool turnOntoPoints = false);
  void polishNowAndThen(std::uint64_t concluded);
  bool pastTimeLimit() const;
  void prepare(Round& round);
  const CellFrame& frameFor(Round& round, std::size_t c, CellFrame& own) const;
  void finish(Round& round, std::size_t c, const CellFrame& frame) const;
  bool lastSweep(Round& round, std::size_t c) const;
  // How a thread takes a round's sweeps: alone, in order; as the caller of
  // a shared round, until every one is finished; as one of its other
  // threads, while any is left unclaimed.
  enum class Claims { alone, toTheEnd, fresh };
  void bound(Round& round, Claims claims);
  void step(CertifiedStep::Kind kind, const Round& round, std::size_t item,
            bool takingOver) const {
    if (options_.beforeStep) options_.beforeStep({kind, round.taken.firstId, item, takingOver});
  }
  void conclude(Round& round);
  void boundOnThreads(Round& round);
  void rounds();
  void followRounds();
  bool awaitRound(std::uint64_t made);
  void endStream();

  PointSpan points_;
  const CertifiedOptions& options_;
  Tunables tunables_;  // the score's; the bound's are box_.tunables
  CentreBox centres_;
  certify::SearchedBox box_;
  Point origin_;
  Cell root_;
  PointGrid grid_;
  CellPlan plan_;
  std::uint64_t memoryLimit_;
  std::chrono::steady_clock::time_point start_;
  // The polish: candidates it has scored, the incumbent it last started
  // from, the scores of the robust search that seeded it.
  long long polishAsked_ = 0;
  double polishedFrom_ = -INFINITY;
  std::uint64_t seedEvaluations_ = 0;
  std::uint64_t lastPolishRound_ = 0;
  std::unique_ptr<ThreadPool> pool_;
  // How many of them a round takes, from the times rounds take.
  ThreadChoice choice_{1};
  PointSelection selection_;
  ParallelScratch scratch_;
  // The next round's layout as this thread makes it, in its own caches.
  RoundLayout layout_;
  std::vector<std::size_t> lastCount_;
  Round ring_[ringRounds];
  // Each thread's own sums of the sweeps it bounds (ThreadPool::thisWorker()).
  std::vector<std::vector<SweepSums>> own_;
  // The rounds' stream: where scores need not be shared, the threads follow
  // the rounds as this thread makes them, for the whole search, instead of
  // being started for each round; a thread done with a round's sweeps goes
  // on to the next while this one sees the last of them finished.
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
  bool timedOut_ = false;  // the time limit ended it before its gap
  bool memoryLimitReached_ = false;
};

double Search::score(const ParamVector& centre) {
  double score;
  scoreMany(&centre, 1, &score);
  return score;
}

void Search::scoreMany(const ParamVector* centres, int count, double* scores) {
  if (scoresShared()) {
    batchFitnessParallel(points_, grid_, scratch_, *pool_, centres, count, scores);
  } else {
    batchFitness(points_, grid_, selection_, centres, count, scores);
  }
}

// Letting the plan go takes time too, before the outcome is out: a few
// cache misses a node, far apart in memory.
bool Search::pastTimeLimit() const {
  if (options_.timeLimit <= 0) return false;
  const double letGo = secondsToLetGoANode * static_cast<double>(plan_.nodesHeld());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() +
             letGo >=
         options_.timeLimit;
}

// The first incumbent beside the box's middle: a short robust search's
// answer, polished. Its threads are its own and its bits the same on any
// count of them.
void Search::seed() {
  if (!box_.reached || points_.empty()) return;
  Settings s;
  s.threads = pool_ != nullptr ? pool_->size() : 1;
  s.stop = options_.stop;
  s.radius = tunables_.crossRadius;
  s.inlierDistance = tunables_.inlierDistance;
  s.particles = seedParticles;
  s.iterations = seedIterations;
  std::uint64_t random = 0;
  seedRandom(random, 1);
  ParamVector best(3, 0.0);
  const double fitness =
      robustSearch(points_, crossSearchBox(centres_), best, random, s, &seedEvaluations_);
  // Its centre is in the box; the bound holds every angle.
  plan_.offer(best, fitness);
  polishFrom({best[0], best[1], best[2], fitness}, true);
}

void Search::polishFrom(const Cross& start, bool turnOntoPoints) {
  const certify::PolishRoom room{root_, tunables_, box_.lever};
  const BatchFitness fitness = [this](const ParamVector* c, int n, double* out) {
    scoreMany(c, n, out);
  };
  const Cross got =
      certify::polishIncumbent(points_, room, start, fitness, polishCandidates, polishAsked_,
                               turnOntoPoints);
  if (got.fitness > start.fitness) plan_.offer({got.x, got.y, got.angle}, got.fitness);
  polishedFrom_ = plan_.best().fitness;
}

// After round `concluded`: the incumbent polished where a cell's centre has
// bettered it, or now and then from the centre of the best cell, while the
// polish's share of the work lasts. Decided by the counts alone.
void Search::polishNowAndThen(std::uint64_t concluded) {
  if (!options_.polish || !plan_.unproven()) return;
  const std::uint64_t passes = plan_.counts().pointVisits / std::max<std::size_t>(points_.size(), 1);
  if (polishAsked_ > polishCredit + static_cast<long long>(passes / visitsPerPolish)) return;
  if (plan_.best().fitness > polishedFrom_) {
    lastPolishRound_ = concluded;
    polishFrom(plan_.best());
    return;
  }
  ParamVector centre;
  if (concluded - lastPolishRound_ < roundsToPolish || !plan_.bestCellCentre(centre)) return;
  lastPolishRound_ = concluded;
  const double s = score(centre);
  ++polishAsked_;
  plan_.offer(centre, s);
  polishFrom({centre[0], centre[1], centre[2], s});
}

// The plan takes the next round's cells off its heap and lays them out, on
// this thread; the layout is streamed to the round, for the threads.
void Search::prepare(Round& round) {
  // The round's last turn: once its late threads have left, its parents'
  // nodes, and their lists' room, serve new children.
  round.awaitLeft();
  round.failure.rethrow();
  round.concluded = false;
  RoundLayout& made = layout_;
  plan_.takeRound(made, round.taken);
  const std::size_t childCount = round.taken.children.size();
  const std::size_t sweepCount = made.sweeps.size();
  // The room of a slot's rounds only grows: giving it back when a round is
  // smaller than the one before would free, and later take again, lists
  // that other threads took room for, which cost the caller's thread a
  // tenth of its time on 15 threads. A sweep's list has room for a few
  // sweeps' points at most (a node's strips let go of room far longer
  // than their points), so the room kept is a few megabytes.
  if (round.sweepSums.size() < sweepCount) round.sweepSums.resize(sweepCount);
  // Alone, this thread reads the round back itself.
  const bool past = pool_ != nullptr;
  round.childNodes.streamFrom(made.childNodes, past);
  round.cells.streamFrom(made.cells, past);
  round.parentNodes.streamFrom(made.parentNodes, past);
  round.sweeps.streamFrom(made.sweeps, past);
  round.firstSweep.streamFrom(made.firstSweep, past);
  if (round.frames.size() < childCount) round.frames.resize(childCount);
  if (round.finished.size() < childCount) round.finished.resize(childCount);
  if (round.atomics < childCount) {
    round.counted.reset(new std::atomic<std::size_t>[childCount]());
    round.framed.reset(new std::atomic<std::uint64_t>[childCount]());
    round.atomics = childCount;
  }
  lastCount_.resize(childCount);
  for (std::size_t c = 0; c < childCount; ++c) {
    const std::size_t sweeps = made.firstSweep[c + 1] - made.firstSweep[c];
    lastCount_[c] = sweeps > 1 ? round.counted[c].load(std::memory_order_relaxed) + sweeps : 0;
  }
  round.lastCount.streamFrom(lastCount_, past);
  if (past) fenceStreamed();
  const std::size_t perItem =
      itemPoints * sweepCount / std::max<std::size_t>(round.taken.visits, 1);
  round.sweepsPerItem = std::clamp<std::size_t>(perItem, 1, itemSweeps);
  round.items.reset((sweepCount + round.sweepsPerItem - 1) / round.sweepsPerItem);
  round.failure.clear();
  for (std::size_t c = 0; c < childCount; ++c) {
    if (made.firstSweep[c + 1] == made.firstSweep[c]) {
      finish(round, c, frameOf(made.cells[c], box_.tunables));
    }
  }
}

// A child's frame: the first thread to need it works it out and publishes
// it; another that needs it meanwhile works out its own copy, the same
// bits, rather than wait. A child of one sweep has one thread to need it.
const CellFrame& Search::frameFor(Round& round, std::size_t c, CellFrame& own) const {
  if (round.sweepsOf(c) == 1) {
    own = frameOf(round.cells[c], box_.tunables);
    return own;
  }
  const std::uint64_t published = 2 * round.taken.firstId + 2;
  std::uint64_t mark = round.framed[c].load(std::memory_order_acquire);
  if (mark == published) return round.frames[c];
  own = frameOf(round.cells[c], box_.tunables);
  if (mark < published - 1 &&
      round.framed[c].compare_exchange_strong(mark, published - 1, std::memory_order_relaxed)) {
    round.frames[c] = own;
    round.framed[c].store(published, std::memory_order_release);
  }
  return own;
}

// A child is finished by the thread that bounds its last sweep, so that no
// thread waits for another within a round.
void Search::finish(Round& round, std::size_t c, const CellFrame& frame) const {
  const std::size_t first = round.firstSweep[c];
  round.finished[c] = certify::finishChild(
      *round.childNodes[c], *round.parentNodes[c / 2], round.sweepSums.data() + first,
      round.firstSweep[c + 1] - first, points_.size(), round.cells[c], frame, origin_);
}

// Whether the sweep of child c just finished is its last: a child of one
// sweep leaves its count alone.
bool Search::lastSweep(Round& round, std::size_t c) const {
  return round.sweepsOf(c) == 1 ||
         round.counted[c].fetch_add(1, std::memory_order_acq_rel) + 1 == round.lastCount[c];
}

// Bounds the round's sweeps that are left, with whichever threads come,
// each into the thread's own sums: the first to finish a sweep puts its
// sums in the round's place, and whoever puts a child's last sweep
// finishes the child. The caller of a shared round returns once every
// sweep is finished, bounding again those overdue; the others leave once
// none is left to claim, to be ready at once for the next round.
void Search::bound(Round& round, Claims claims) {
  if (claims == Claims::alone) {
    // A parent's two children one after the other, each strip of its points
    // bounded against both at once: child c's sweeps are the parent's
    // strips in order, as are child c + 1's.
    const std::size_t children = round.firstSweep.size() - 1;
    for (std::size_t c = 0; c + 1 < children; c += 2) {
      CellFrame ownLow, ownHigh;
      const CellFrame& low = frameFor(round, c, ownLow);
      const CellFrame& high = frameFor(round, c + 1, ownHigh);
      const std::size_t first = round.firstSweep[c], second = round.firstSweep[c + 1];
      const certify::Node& parent = *round.parentNodes[c / 2];
      for (std::size_t p = 0; p < second - first; ++p) {
        const std::vector<std::uint32_t>& strip = parent.open[round.sweeps[first + p].strip];
        boundSweepTwice(points_, origin_, low, high, strip.data(), strip.size(),
                        round.sweepSums[first + p], round.sweepSums[second + p]);
        if (lastSweep(round, c)) finish(round, c, low);
        if (lastSweep(round, c + 1)) finish(round, c + 1, high);
      }
    }
    return;
  }
  std::vector<SweepSums>& mine = own_[pool_ != nullptr ? pool_->thisWorker() : 0];
  CellFrame frames[itemSweeps];
  bool takenOver = false;
  auto claim = [&] {
    return claims == Claims::toTheEnd ? round.items.claim(takenOver) : round.items.claimFresh();
  };
  for (std::size_t i; (i = claim()) != ClaimedItems::none;) {
    step(CertifiedStep::Kind::bound, round, i, takenOver);
    const std::size_t first = i * round.sweepsPerItem;
    const std::size_t end = std::min(first + round.sweepsPerItem, round.sweeps.size());
    for (std::size_t k = first; k < end; ++k) {
      const Sweep& s = round.sweeps[k];
      const std::vector<std::uint32_t>& strip = round.parentNodes[s.child / 2]->open[s.strip];
      CellFrame own;
      frames[k - first] = frameFor(round, s.child, own);
      boundSweep(points_, origin_, frames[k - first], strip.data(), strip.size(),
                 mine[k - first]);
    }
    step(CertifiedStep::Kind::finish, round, i, takenOver);
    round.items.finish(i, [&] {
      for (std::size_t k = first; k < end; ++k) {
        std::swap(round.sweepSums[k], mine[k - first]);
        const std::size_t child = round.sweeps[k].child;
        if (lastSweep(round, child)) finish(round, child, frames[k - first]);
      }
    });
  }
  // The others leave a failed round as they would a finished one.
  if (claims == Claims::toTheEnd) round.failure.rethrow();
}

// Once a round is bounded, the plan takes its children back.
void Search::conclude(Round& round) {
  // The parents' nodes of the rounds concluded, and their lists' room, serve
  // new children as soon as no late thread may still read them.
  round.concluded = true;
  for (Round& r : ring_) {
    if (r.concluded && !r.taken.parents.empty() && r.closeIfLeft()) plan_.recycle(r.taken.parents);
  }
  plan_.conclude(round.taken, round.finished.data(), round.cells,
                 [this](const ParamVector& centre) { return score(centre); });
}

// Bounds a round of a search whose scores are shared among the threads:
// on as many of them as the rounds' times say pay, each round started for
// itself. The round is done once its sweeps are: a thread that lost its
// CPU meanwhile finds that out when it comes back (ThreadPool::share).
void Search::boundOnThreads(Round& round) {
  if (pool_ == nullptr || round.sweeps.size() < roundForThreads) {
    // A round of few points runs on this thread alone: waking the others
    // would cost more than it saves.
    bound(round, Claims::alone);
    return;
  }
  choice_.run(static_cast<double>(std::max<std::uint64_t>(round.taken.visits, 1)), [&](int threads) {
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
// turn as they are made, the sweeps left to claim in each.
void Search::followRounds() {
  for (std::uint64_t r = 0;; ++r) {
    if (!awaitRound(r + 1)) return;
    // Whoever sees a round first wakes those asleep for it.
    posted_.wakeReached();
    // A thread far behind (it lost its CPU) skips to the rounds that may
    // still have sweeps to claim: the last made.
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
    splitting += round.taken.popped > 0;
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
    polishNowAndThen(done);
    if (options_.roundDone) options_.roundDone(done, plan_.best().fitness, plan_.bestBound());
    ++done;
    splitting -= round.taken.popped > 0;
    return round.taken.popped > 0;
  };
  for (std::size_t i = 0; i <= ahead; ++i) make();
  std::uint64_t count = 0;
  while (splitting > 0) {
    checkStop();
    const bool outOfTime = pastTimeLimit();
    if (outOfTime || plan_.bytesHeld() >= memoryLimit_) {
      // The rounds under way are finished, so that every cell taken off the
      // heap is in the bound reported.
      while (done < made) finishNext();
      (outOfTime ? timedOut_ : memoryLimitReached_) = plan_.unproven();
      break;
    }
    const bool split = finishNext();
    make();
    if (options_.progress != nullptr && split && ++count % 1000 == 0) {
      *options_.progress << "certified: " << plan_.counts().cells << " cells, best "
                         << plan_.best().fitness << ", bound " << plan_.bestBound()
                         << std::endl;
    }
  }
}

CertifiedOutcome Search::run() {
  start_ = std::chrono::steady_clock::now();
  checkStop();
  plan_.start(score(plan_.rootCentre()));
  if (options_.polish) seed();
  streamed_ = pool_ != nullptr && !scoresShared();
  if (streamed_) {
    streamEntered_ += static_cast<std::uint64_t>(pool_->size());
    awake_.store(pool_->size() - 1, std::memory_order_relaxed);
    pool_->share(streamJob_, pool_->size());
  } else {
    rounds();
  }
  CertifiedOutcome outcome = plan_.counts();
  outcome.cross = plan_.best();
  outcome.upperBound = plan_.upperBound();
  outcome.evaluations += seedEvaluations_ + static_cast<std::uint64_t>(polishAsked_);
  outcome.timedOut = timedOut_;
  outcome.memoryLimitReached = memoryLimitReached_;
  outcome.cellsAtFloor = !timedOut_ && !memoryLimitReached_ && plan_.heldByUnsplit();
  return outcome;
}

}  // namespace

CertifiedOutcome certifiedSearch(PointSpan points, const CentreBox& centres,
                                 const CertifiedOptions& options) {
  CertifiedOutcome outcome;
  std::size_t nodes = 0;
  {
    Search search(points, centres, options);
    outcome = search.run();
    nodes = search.nodesHeld();
  }
#if defined(__GLIBC__)
  // The millions of small nodes let go lie in the allocator's fast lists,
  // which its next large request would merge at a cost of its own, after
  // the outcome is out and past the time limit. Merged here, within the
  // time counted for letting the plan go, and given back to the system.
  // A search of few nodes leaves the allocator little to merge: trimming
  // after it cost a tenth of a proof at 5 000 points, its own call and the
  // pages the next search then takes from the system again.
  if (nodes >= nodesWorthTrimming) malloc_trim(0);
#endif
  return outcome;
}

std::uint64_t defaultMemoryLimit() {
  constexpr std::uint64_t most = std::uint64_t{4} << 30;
  std::uint64_t limit = most;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    limit = std::min(limit, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4);
  }
  const std::uint64_t left = addressSpaceLeft();
  if (left != UINT64_MAX) limit = std::min(limit, left / 4 * 3);
  // In whole 8 MB: runs that map a few pages more or less before they
  // start, on more threads or fewer, get the same limit.
  constexpr std::uint64_t grain = std::uint64_t{8} << 20;
  return std::max(limit / grain * grain, grain);
}

int certifiedThreadsToUse(int asked, std::size_t points, int cpus) {
  const int pays = points < pointsForThreads ? 1 : std::max(cpus, 1);
  return asked > 0 ? std::min(asked, pays) : pays;
}

}  // namespace morvanta_pso::internal
