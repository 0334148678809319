#include "threads/thread_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// How long a worker watches for the next job before it sleeps, and the
// caller for the last share of a job to finish. Waking a sleeping worker is
// slow, on a virtual machine most of all: the caller's one call that wakes
// 14 took 130 us there, and the last of them came to the job 150 us after
// it was posted, a sixth of a million points' batch. So a worker watches
// for as long as the next job has lately been in coming (its last few
// waits, from the moment it ran out of shares to the job's posting), with
// room to spare, up to a limit; where jobs come further apart than that,
// as between the calls of a library's user, it watches briefly and sleeps.
// A thread that loses its CPU while it watches stops at once (spinFor).
constexpr std::int64_t idleSpinNs = 20000;
constexpr std::int64_t longestWatchNs = 400000;
constexpr int waitsKept = 4;

// The watch after waits `waits` (the newest `waitsKept`).
std::int64_t watchAfter(const std::int64_t* waits) {
  std::int64_t longest = 0;
  for (int i = 0; i < waitsKept; ++i) longest = std::max(longest, waits[i]);
  if (longest > longestWatchNs) return idleSpinNs;
  return std::clamp(longest + longest / 2 + idleSpinNs / 2, idleSpinNs, longestWatchNs);
}

constexpr std::uint64_t detachedBit = std::uint64_t{1} << 31;

constexpr std::uint64_t claimWord(std::uint32_t generation, bool detached, int shares, int next) {
  return static_cast<std::uint64_t>(generation) << 32 | (detached ? detachedBit : 0) |
         static_cast<std::uint64_t>(shares) << 16 | static_cast<std::uint64_t>(next);
}

// The pool the calling thread works for, if any, and its place there.
thread_local const ThreadPool* workerPool = nullptr;
thread_local int workerIndex = 0;

}  // namespace

// What a worker's stack holds at its deepest: the scorer's frames (a piece's
// chains and the lanes it scores again, a few kilobytes) and the reader's
// (a line and its report), with the C++ runtime's unwinding of an exception
// on top; batch_fitness_test.cc measures the scorer's.
static_assert(ThreadPool::stackBytes >= 64 * 1024, "room for the deepest call and a signal frame");
static_assert(ThreadPool::maxThreads < (1 << 15), "shares fit the claim word");

ThreadPool::ThreadPool(int threads, std::function<void()> beforeTaking)
    : beforeTaking_(std::move(beforeTaking)) {
  const int wanted = std::min(std::max(threads, 1), maxThreads);
  // Never reallocated: each worker reads its own entry.
  workers_.reserve(static_cast<std::size_t>(wanted - 1));
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (int i = 1; i < wanted; ++i) {
    // No thread to be had: the pool runs on with those it has.
    void* mapping = mmap(nullptr, page + stackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) break;
    workers_.push_back({this, i, mapping, pthread_t{}});
    Worker& worker = workers_.back();
    pthread_attr_t attr;
    bool started = false;
    if (mprotect(mapping, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
      started = pthread_attr_setstack(&attr, static_cast<char*>(mapping) + page, stackBytes) == 0 &&
                pthread_create(&worker.thread, &attr, &ThreadPool::start, &worker) == 0;
      pthread_attr_destroy(&attr);
    }
    if (!started) {
      workers_.pop_back();
      munmap(mapping, page + stackBytes);
      break;
    }
  }
  failures_.resize(static_cast<std::size_t>(size()));
}

ThreadPool::~ThreadPool() {
  stopping_.store(true, std::memory_order_relaxed);
  // The generation's store publishes the flag with it.
  generation_.fetch_add(1, std::memory_order_seq_cst);
  futexWake(generation_, -1);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const Worker& w : workers_) {
    pthread_join(w.thread, nullptr);
    munmap(w.mapping, page + stackBytes);
  }
}

int ThreadPool::thisWorker() const { return workerPool == this ? workerIndex : 0; }

void* ThreadPool::start(void* worker) {
  const Worker& w = *static_cast<const Worker*>(worker);
  workerPool = w.pool;
  workerIndex = w.index;
  w.pool->work();
  return nullptr;
}

std::uint32_t ThreadPool::post(const std::function<void(int)>& job, int shares, bool detached) {
  const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  job_.store(&job, std::memory_order_relaxed);
  // The claim's release publishes the job and the failures with it; the
  // generation's store, sequentially consistent like a sleeper's count,
  // makes sure that a worker going to sleep either sees it or is counted
  // here.
  postedAt_.store(monotonicNs(), std::memory_order_relaxed);
  claim_.store(claimWord(generation, detached, shares, 1), std::memory_order_release);
  generation_.store(generation, std::memory_order_seq_cst);
  // Workers watching for the job take their shares at once; as many as are
  // short of the shares are woken.
  if (shares > 1 && sleepers_.load(std::memory_order_seq_cst) > 0) {
    const int short_ = shares - 1 - watchers_.load(std::memory_order_relaxed);
    if (short_ > 0) futexWake(generation_, short_);
  }
  return generation;
}

void ThreadPool::run(const std::function<void(int)>& job, int shares) {
  if (shares <= 0 || shares > size()) shares = size();
  std::fill(failures_.begin(), failures_.begin() + shares, nullptr);
  const std::uint32_t generation = post(job, shares, false);
  runShare(job, 0, false);
  int share;
  const std::function<void(int)>* taken;
  bool detached;
  while (take(generation, share, taken, detached)) runShare(job, share, false);
  finishedBefore_ += static_cast<std::uint64_t>(shares);
  finished_.await(finishedBefore_, -1, [] { return false; }, idleSpinNs);
  for (int s = 0; s < shares; ++s) {
    if (failures_[s]) std::rethrow_exception(failures_[s]);
  }
}

void ThreadPool::share(const std::function<void(int)>& job, int shares) {
  if (shares <= 0 || shares > size()) shares = size();
  const std::uint32_t generation = post(job, shares, true);
  std::exception_ptr failure;
  try {
    job(0);
  } catch (...) {
    failure = std::current_exception();
  }
  int share;
  const std::function<void(int)>* taken;
  bool detached;
  while (take(generation, share, taken, detached)) {
    try {
      job(share);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The job is read between the claim and its taking: once the share is
// taken, the job had shares left, so its caller had not returned and the
// job read is that of the claim's generation.
bool ThreadPool::take(std::uint32_t generation, int& share, const std::function<void(int)>*& job,
                      bool& detached) {
  std::uint64_t claim = claim_.load(std::memory_order_acquire);
  for (;;) {
    const int shares = static_cast<int>(claim >> 16 & 0x7FFF);
    const int next = static_cast<int>(claim & 0xFFFF);
    if (static_cast<std::uint32_t>(claim >> 32) != generation || next >= shares) return false;
    job = job_.load(std::memory_order_acquire);
    if (claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      share = next;
      detached = (claim & detachedBit) != 0;
      return true;
    }
  }
}

void ThreadPool::runShare(const std::function<void(int)>& job, int share, bool detached) {
  if (detached) {
    try {
      job(share);
    } catch (...) {
    }
    return;
  }
  try {
    job(share);
  } catch (...) {
    failures_[share] = std::current_exception();
  }
  finished_.add(1);
}

// A worker watches for the next job for a while, which comes soon when a
// search runs batches back to back, then sleeps.
void ThreadPool::work() {
  std::uint32_t seen = 0;
  std::int64_t waits[waitsKept] = {};
  int nextWait = 0;
  for (;;) {
    const std::int64_t idleFrom = monotonicNs();
    auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    watchers_.fetch_add(1, std::memory_order_relaxed);
    const bool came = spinFor(moved, watchAfter(waits));
    watchers_.fetch_sub(1, std::memory_order_relaxed);
    if (!came) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      while (generation_.load(std::memory_order_seq_cst) == seen) futexWait(generation_, seen);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    // The generation first: the flag is published with the generation that
    // the pool's end stores, so a generation read here that includes it
    // shows the flag. (Read the other way round, a worker could take the
    // last generation as a run's, find nothing to take and sleep on it for
    // good.)
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    // Posted before the generation was stored, so at or after idleFrom
    // unless an earlier job's.
    const std::int64_t waited =
        std::max<std::int64_t>(0, postedAt_.load(std::memory_order_relaxed) - idleFrom);
    if (beforeTaking_) beforeTaking_();
    int share;
    const std::function<void(int)>* job;
    bool detached;
    bool took = false;
    while (take(seen, share, job, detached)) {
      runShare(*job, share, detached);
      took = true;
    }
    // A worker the job had no share for (a batch on fewer threads, as the
    // search runs them where other work has the CPUs) watches briefly for
    // the next: a long watch would only take CPU time from that work.
    waits[nextWait] = took ? waited : longestWatchNs + 1;
    nextWait = (nextWait + 1) % waitsKept;
  }
}

}  // namespace morvanta_pso::internal
