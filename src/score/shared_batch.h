// A batch shared by threads. With no more threads than blocks of lanes,
// the threads pick the points near the candidates a section of the file at
// a time, then each group of blocks goes in one pass over all of them, a
// group a thread. With more, the threads share the points: each takes
// pieces of the file as it comes free, scores a piece from a guess at the
// sums before it (piece_chains.h), plans it once the frontier gives the
// estimate (frontier.h, piece_plan.h), and then the threads join every
// lane's runs in file order, a group of lanes each. So every lane's sum is
// still the one sum in file order, whatever the number of threads and their
// timing.
//
// Every step is claimed by one thread, and a step that thread has not
// finished in time is taken over by another, whichever finishes first
// counting: a piece, its plan, a group of lanes, a section of picks and a
// block each give the same numbers whoever works them out. So a thread
// that loses its CPU holds up only what it holds, and only until another
// takes it over; and once a batch whose points are shared is done, the
// caller goes on without waiting for such a thread to find that out
// (ThreadPool::share):
// a batch keeps its own copy of what its threads read, and a search keeps a
// few batches, so that a later batch changes nothing a late thread reads.
#ifndef MORVANTA_SHARED_BATCH_H_
#define MORVANTA_SHARED_BATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/cross_model.h"
#include "score/batch_lanes.h"
#include "score/chunk_chains.h"
#include "score/frontier.h"
#include "score/piece_board.h"
#include "score/piece_chains.h"
#include "score/point_grid.h"
#include "score/scorer_tuning.h"
#include "threads/claimed_items.h"
#include "threads/first_failure.h"
#include "threads/thread_pool.h"
#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

// A worker's own room (ThreadPool::thisWorker()), whichever batch it works
// on: no other thread touches it.
struct ThreadSpace {
  // Scored pieces a thread holds while it waits for their estimates.
  static constexpr int worksHeld = 4;
  // A part's terms; whole cache lines, so that no vector of them is split.
  alignas(64) double terms[partPoints * batchWidth];
  // The pieces held, and room for one taken over.
  ScoredPiece work[worksHeld + 1];
  bool held[worksHeld + 1] = {};
  int heldCount = 0;
  // The lanes of a piece guessed wrong, scored again side by side.
  ScoredPiece again;
  // The points of a run worked out again.
  std::vector<std::uint32_t> picked;
  // The points near the candidates in each section of the file this worker
  // picked, while the threads score whole blocks of lanes.
  std::deque<std::vector<std::uint32_t>> sections;  // stays where it is as it grows
  std::size_t sectionsPicked = 0;
  // The batch the sections are of (its serial, from SharedScratch).
  std::uint64_t sectionsOf = 0;
  // What a piece has taken this worker of late, in nanoseconds.
  std::int64_t pieceNs = 0;
  // The sums before each chunk as the chunks' own sums tell, every lane's;
  // a chunk's lanes scored again.
  std::vector<double> estimates;
  ScoredChunk chunkAgain;
  // What scoring a chunk took this worker last, in nanoseconds.
  std::int64_t chunkNs = 0;
  // While the chunks are scored: estimates hold for chunks [0,
  // estimatedThrough) of the batch of serial estimatesOf.
  std::uint64_t estimatesOf = 0;
  std::size_t estimatedThrough = 0;
};

// Points of the file a piece covers for that many points and threads.
std::size_t piecePointsFor(std::size_t points, int threads);

// What a batch is asked, passed in once: its threads only read it.
struct BatchInputs {
  PointSpan points;
  const PointGrid* grid = nullptr;
  // The candidates' lanes [0, endLane), count of them in use.
  Lanes lanes;
  double radiusLimit = 0.0;
  int count = 0;
  int endLane = 0;
  ScorerTuning tuning;
  // Each lane's sum a piece in the batch before: the guess for the pieces
  // before which nothing is known yet.
  double lastMean[batchWidth] = {};
  // The pool, and how many of its threads take part.
  ThreadPool* pool = nullptr;
  int shares = 0;
  // With the points in chunks: how the file is cut.
  ChunkLayout chunks;
};

// One batch of candidates and all its threads share while they score it.
class SharedBatch {
 public:
  SharedBatch();
  SharedBatch(const SharedBatch&) = delete;
  SharedBatch& operator=(const SharedBatch&) = delete;

  // Takes the batch up again as the search's serial-th, once every share
  // run on it has left it; its threads work in their rooms in `spaces`.
  void reuse(std::uint64_t serial, std::vector<ThreadSpace>& spaces);
  // Waits until every share run on the batch has left it.
  void awaitLeft() { left_.await(entered_); }

  // Scores the batch with the threads sharing the points; returns once the
  // work is done, while a late thread may still be finding that out, or
  // rethrows the failure that ended it.
  void runPieces(BatchInputs in);
  // Scores it with the threads taking whole blocks of lanes, the caller
  // waiting for every share.
  void runBlocks(BatchInputs in);
  // Scores it with the threads sharing the points in long chunks: a sample
  // of every chunk, then each chunk scored from the guesses the samples of
  // the chunks before it make, the lanes they missed scored again from the
  // chunks' own sums, then every lane joined in file order (chunk_chains.h,
  // chunk_join.h); returns as runPieces does.
  void runChunks(BatchInputs in);

  // Each lane's sum and inliers, once a run has returned.
  const Totals& totals() const { return totals_; }
  // The pieces the file was cut into, with the points shared.
  std::size_t pieces() const { return pieces_; }

 private:
  // Sets up what every batch shares, before it runs.
  void start(BatchInputs&& in, std::size_t groupsOrBlocks);

  // What a share does with the points shared: score pieces while any is
  // left, then join groups of lanes while any is, planning the pieces it
  // holds as the frontier passes them.
  void workOnPieces(ThreadSpace& space);
  // Takes piece after piece while any is left, scores it and plans those
  // held as soon as the frontier has passed them. A thread waits for the
  // frontier only when all its works are held; so one that stalls in a
  // piece holds the others up only once they run out of works, and then
  // only until one of them takes its piece over.
  void scorePieces(ThreadSpace& space);
  // The piece of the oldest work held.
  std::size_t oldestHeld(const ThreadSpace& space) const;
  // Plans every work held, waiting for the frontier to pass them.
  void planHeld(ThreadSpace& space);
  // Scores piece c into `work` from its guess: the own sums of the pieces
  // before that have published and the mean of those that have for those
  // that have not (or the last batch's, when none has). Returns the inliers.
  Totals scoreNext(std::size_t c, ThreadSpace& space, ScoredPiece& work);
  // Scores piece c taken by this thread into a free work and publishes it;
  // a piece taken over is planned at once.
  void scoreAndPublish(ThreadSpace& space, std::size_t c, bool takingOver);
  // Plans the held works the frontier has passed.
  void planPassed(ThreadSpace& space);
  // Plans a scored piece from its estimate, the one through the piece
  // before, in a place of its own; gives up where another has planned it.
  void planScored(ThreadSpace& space, ScoredPiece& work, bool takingOver);
  // Scores the lanes of `work` that were guessed wrong again from
  // estimate[lane], and puts their stretches and kept terms in its place.
  void scoreAgain(ThreadSpace& space, ScoredPiece& work, const double* estimate);
  // Waits for the frontier to reach `target`, taking over the piece at the
  // frontier where its thread is late with it.
  void awaitFrontier(ThreadSpace& space, std::size_t target);
  // Takes over the piece at the frontier where it is overdue: scores,
  // publishes and plans it, or moves the frontier over it where its sums
  // are out and the frontier is what is late. Otherwise false, with the
  // time it falls overdue in `deadlineNs` (-1: no time).
  bool takeOverFrontier(ThreadSpace& space, std::int64_t& deadlineNs);
  // Joins groups of lanes while any is left unfinished.
  void joinGroups(ThreadSpace& space);
  // Group g's lanes' runs, piece by piece in file order, into joined.sums,
  // and their inliers into joined.inliers.
  void joinGroup(ThreadSpace& space, std::size_t g, Totals& joined);
  // Waits until piece c is planned, taking over what holds it up where its
  // thread is late with it.
  void awaitPlan(ThreadSpace& space, std::size_t c);
  // How long a piece taken may go unfinished before it is taken over.
  std::int64_t allowanceNs(const ThreadSpace& space) const;

  // What a share does with the blocks of lanes shared: pick sections while
  // any is left, then score blocks while any is.
  void workOnBlocks(ThreadSpace& space);
  // Picks section i into a list of the worker's own, which stays as it is
  // for the batch, and returns it; it is the section's if it is the first.
  const std::vector<std::uint32_t>& pickSection(ThreadSpace& space, std::size_t i);

  // What a share does with the points in chunks: sample chunks while any is
  // left unfinished, then score them, carrying lanes on over the chunks out
  // while the last are scored, then score again those whose guesses missed,
  // then join lanes, each while any is left.
  void workOnChunks(ThreadSpace& space);
  // The chunks' estimates of the sums before each, into space.estimates,
  // once all are scored.
  void estimateChunks(ThreadSpace& space) const;
  // Chunk c scored from the samples' guesses into a slot of its own, the
  // first to finish publishing it.
  void scoreGuessed(ThreadSpace& space, std::size_t c, bool takingOver);
  // While the last chunks are scored: carries lanes' sums on over the
  // chunks already out, in file order, as far as their guesses held (a
  // lane's head start, laneAhead_). False where no lane could move.
  bool joinAhead(ThreadSpace& space);
  // Lane `lane`'s sum and inliers carried over chunks [c, end), where every
  // chunk's guess held or `awaitFixes` has the missed ones scored again.
  void joinLaneOver(ThreadSpace& space, int lane, std::size_t c, std::size_t end,
                    bool awaitFixes, double& sum, long long& inliers);
  // Whether the guess of chunk c's lane put its chains where the estimate
  // says the sum is, before the chunk and after.
  bool guessHeld(const ThreadSpace& space, std::size_t c, int lane) const;
  // Scores chunk c again for the lanes whose guesses missed, from the
  // estimates, into a slot of its own that stands for the chunk for those
  // lanes, and returns it; the first to finish publishes it.
  const ScoredChunk& fixChunk(ThreadSpace& space, std::size_t c);
  // Chunk c scored again, once out; a thread late with it has it taken over.
  const ScoredChunk& awaitFix(ThreadSpace& space, std::size_t c);
  // A slot no other claim writes to.
  ScoredChunk& freeSlot();
  // A lane's sums over the chunks in file order, into joined.
  void joinChunkLane(ThreadSpace& space, int lane, Totals& joined);

  // Finishes group g, its lanes [firstLane, endOfLanes) of `ours` the
  // batch's totals if this thread is the first to finish it: the totals are
  // written here only, each lane once.
  void finishGroup(std::size_t g, int firstLane, int endOfLanes, const Totals& ours);

  // Keeps the first failure and ends the batch's waits.
  void fail(std::exception_ptr failed);
  bool failed() const { return failure_.failed(); }
  void step(ScorerStep::Kind kind, std::size_t item, bool takingOver) const {
    if (in_.tuning.beforeStep) in_.tuning.beforeStep({kind, item, takingOver});
  }

  // What the batch is asked, and how it is cut: with its points shared,
  // into pieces_ pieces of piecePoints_ points and groupCount_ groups of
  // lanes to join; with its blocks of lanes shared, into groupCount_ groups
  // of blocks. All of it set before the shares run, and read only by them.
  BatchInputs in_;
  std::size_t piecePoints_ = 0;
  std::size_t pieces_ = 0;
  int groupCount_ = 0;
  // The grid's cells near a candidate.
  std::vector<std::uint8_t> active_;
  std::vector<ThreadSpace>* spaces_ = nullptr;
  // Which batch of the search it is, from 1.
  std::uint64_t serial_ = 0;

  // What the threads share.
  Frontier frontier_;
  PieceBoard board_;
  // The groups of lanes to join, or the groups of blocks of lanes.
  ClaimedItems groups_;
  // The sections of the file to pick the points of, while the threads
  // score whole blocks of lanes, and the points picked in each: null until
  // the first pick of the section is out, then the picker's own list, which
  // stays as it is while the batch runs (the caller waits for every share).
  ClaimedItems sections_;
  std::unique_ptr<std::atomic<const std::vector<std::uint32_t>*>[]> picked_;
  std::size_t pickedRoom_ = 0;
  // Each lane's sum and inliers, written by the thread first to finish its
  // group (finishGroup) before the group counts as finished.
  Totals totals_;
  // The first failure of a thread, which fails the batch.
  FirstFailure failure_;
  // The shares run on the batch, moved by the caller only, and those that
  // have left it: the batch is set up again only once the two are equal.
  std::uint64_t entered_ = 0;
  WaitableCount left_;
  // The chunks to score, and where each claim of one scores it: a slot of
  // its own, the first to finish publishing it in chunkOf_ (scored) or
  // fixOf_ (scored again). Slots and what
  // they hold stay as they are until the batch is set up again.
  ClaimedItems samples_;
  ClaimedItems chunks_;
  ClaimedItems fixes_;
  // Whether chunk c's sample is out.
  std::unique_ptr<std::atomic<bool>[]> sampleOut_;
  // Each chunk's sample sums, sampled_[c * batchWidth + lane], written by
  // the first to finish its sample.
  std::vector<double> sampled_;
  // And how far off each may be, spreads_[c * batchWidth + lane].
  std::vector<double> spreads_;
  std::vector<ScoredChunk> chunkSlots_;
  std::atomic<std::size_t> nextSlot_{0};
  // Slots past those, where threads late again and again took chunks over:
  // a deque, whose elements stay where they are as it grows.
  std::mutex extraMutex_;
  std::deque<ScoredChunk> extraSlots_;
  std::unique_ptr<std::atomic<const ScoredChunk*>[]> chunkOf_;
  // Each chunk scored again, where its lanes missed: null until it is out;
  // and how many are out, which a join waits on.
  std::unique_ptr<std::atomic<const ScoredChunk*>[]> fixOf_;
  // Whether a thread has set out to score chunk c again: the others then
  // wait for it, and take it over only once it is late (awaitFix).
  std::unique_ptr<std::atomic<bool>[]> fixing_;
  // Whether each chunk's guess held for each lane, once a thread has found
  // out (0: not yet, 1: held, 2: missed), heldOf_[c * batchWidth + lane]:
  // every thread finds the same from the same estimates.
  std::unique_ptr<std::atomic<std::uint8_t>[]> heldOf_;
  WaitableCount fixesOut_;
  std::size_t chunkRoom_ = 0;
  // How far each lane's sum is known before the chunks are all scored: the
  // sum and inliers over chunks [0, through), written under the mutex by
  // whoever carried it farthest; `busy` keeps two threads from carrying
  // one lane at once. Any thread gives the same sum for the same chunks.
  struct Carried {
    std::size_t through = 0;
    double sum = 0.0;
    long long inliers = 0;
  };
  struct LaneAhead {
    std::mutex mutex;
    Carried carried;
    std::atomic<bool> busy{false};

    Carried read() {
      const std::lock_guard<std::mutex> lock(mutex);
      return carried;
    }
    // Keeps `further` where it reaches farther than what is kept.
    bool carryOn(const Carried& further) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (further.through <= carried.through) return false;
      carried = further;
      return true;
    }
  };
  LaneAhead laneAhead_[batchWidth];
  // What each share does: score blocks of lanes, pieces or chunks.
  enum class Work { blocks, pieces, chunks };
  Work work_ = Work::pieces;
  const std::function<void(int)> job_;
};

// What the batches of one search keep between them: the batches in flight,
// each worker's room, and the sums of the last batch.
struct SharedScratch {
  // A batch is set up again only once every thread has left it, a few
  // batches on: by then even a thread that lost its CPU is done with it.
  static constexpr int batchesInFlight = 3;

  SharedScratch();
  ~SharedScratch();
  SharedScratch(const SharedScratch&) = delete;
  SharedScratch& operator=(const SharedScratch&) = delete;

  // The batch to set up next, once every thread has left it, with room for
  // the workers of a pool of `threads`.
  SharedBatch& nextBatch(int threads);
  // Waits until every thread has left every batch.
  void settle();

  std::unique_ptr<SharedBatch> batches[batchesInFlight];
  int next = 0;
  // The batches set up so far.
  std::uint64_t started = 0;
  std::vector<ThreadSpace> spaces;
  double lastMean[batchWidth] = {};
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SHARED_BATCH_H_
