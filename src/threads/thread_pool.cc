#include "threads/thread_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "threads/futex.h"

namespace morvanta_pso::internal {

namespace {

// How long a worker watches for the next run before it sleeps, and the
// caller for the last share of a run to finish. A search runs its batches
// back to back, and a worker that finishes early waits for the others and
// the caller's own steps between them, a few hundred microseconds; a
// sleeping worker takes tens of microseconds to wake, and waking fifteen
// took the caller 250 to 300 on a virtual machine. A thread that loses its
// CPU while it watches stops at once (spinFor).
constexpr std::int64_t idleSpinNs = 500000;

constexpr std::uint64_t claimWord(std::uint32_t generation, int shares, int next) {
  return static_cast<std::uint64_t>(generation) << 32 |
         static_cast<std::uint64_t>(shares) << 16 | static_cast<std::uint64_t>(next);
}

}  // namespace

// What a worker's stack holds at its deepest: the scorer's frames (a piece's
// chains and the lanes it scores again, a few kilobytes) and the reader's
// (a line and its report), with the C++ runtime's unwinding of an exception
// on top; thread_pool_test.cc measures it on the deepest paths.
static_assert(ThreadPool::stackBytes >= 64 * 1024, "room for the deepest call and a signal frame");

ThreadPool::ThreadPool(int threads, std::function<void()> beforeTaking)
    : beforeTaking_(std::move(beforeTaking)) {
  const int wanted = std::min(std::max(threads, 1), maxThreads);
  workers_.reserve(static_cast<std::size_t>(wanted - 1));
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (int i = 1; i < wanted; ++i) {
    // No thread to be had: the pool runs on with those it has.
    void* mapping = mmap(nullptr, page + stackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) break;
    pthread_attr_t attr;
    bool started = false;
    if (mprotect(mapping, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
      pthread_t thread;
      started = pthread_attr_setstack(&attr, static_cast<char*>(mapping) + page, stackBytes) == 0 &&
                pthread_create(&thread, &attr, &ThreadPool::start, this) == 0;
      pthread_attr_destroy(&attr);
      if (started) workers_.push_back({thread, mapping});
    }
    if (!started) {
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

void* ThreadPool::start(void* pool) {
  static_cast<ThreadPool*>(pool)->work();
  return nullptr;
}

void ThreadPool::run(const std::function<void(int)>& job, int shares) {
  if (shares <= 0 || shares > size()) shares = size();
  std::fill(failures_.begin(), failures_.begin() + shares, nullptr);
  job_ = &job;
  const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  // Share 0 is the caller's. The claim's release publishes the job and the
  // failures with it; the generation's store, sequentially consistent
  // like a sleeper's count, makes sure that a worker going to sleep either
  // sees it or is counted here.
  claim_.store(claimWord(generation, shares, 1), std::memory_order_release);
  generation_.store(generation, std::memory_order_seq_cst);
  // Workers watching for the run take their shares at once; as many as
  // are short of the shares are woken.
  if (shares > 1 && sleepers_.load(std::memory_order_seq_cst) > 0) {
    const int short_ = shares - 1 - watchers_.load(std::memory_order_relaxed);
    if (short_ > 0) futexWake(generation_, short_);
  }
  runShare(0);
  for (int share; take(generation, share);) runShare(share);
  finishedBefore_ += static_cast<std::uint64_t>(shares);
  finished_.await(finishedBefore_, -1, [] { return false; }, idleSpinNs);
  job_ = nullptr;
  for (int s = 0; s < shares; ++s) {
    if (failures_[s]) std::rethrow_exception(failures_[s]);
  }
}

bool ThreadPool::take(std::uint32_t generation, int& share) {
  std::uint64_t claim = claim_.load(std::memory_order_acquire);
  for (;;) {
    const int shares = static_cast<int>(claim >> 16 & 0xFFFF);
    const int next = static_cast<int>(claim & 0xFFFF);
    if (static_cast<std::uint32_t>(claim >> 32) != generation || next >= shares) return false;
    if (claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acquire)) {
      share = next;
      return true;
    }
  }
}

void ThreadPool::runShare(int share) {
  try {
    (*job_)(share);
  } catch (...) {
    failures_[share] = std::current_exception();
  }
  finished_.add(1);
}

// A worker that had a share watches for the next run, which comes soon
// when a search runs batches back to back; one that came to a run and
// found every share taken is one more than the runs need, and sleeps.
void ThreadPool::work() {
  std::uint32_t seen = 0;
  bool hadShare = false;
  for (;;) {
    auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    bool came = false;
    if (hadShare) {
      watchers_.fetch_add(1, std::memory_order_relaxed);
      came = spinFor(moved, idleSpinNs);
      watchers_.fetch_sub(1, std::memory_order_relaxed);
    }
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
    if (beforeTaking_) beforeTaking_();
    hadShare = false;
    for (int share; take(seen, share);) {
      runShare(share);
      hadShare = true;
    }
  }
}

}  // namespace morvanta_pso::internal
