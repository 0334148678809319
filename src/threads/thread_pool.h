// A few worker threads, started once, that run one job at a time together.
#ifndef MORVANTA_THREAD_POOL_H_
#define MORVANTA_THREAD_POOL_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "threads/waitable_count.h"

namespace morvanta_pso::internal {

class ThreadPool {
 public:
  // The most threads a pool has, whatever it is asked for.
  static constexpr int maxThreads = 256;
  // The stack of each worker: what its deepest calls need, many times over
  // (thread_pool.cc), and little of the address space.
  static constexpr std::size_t stackBytes = 256 * 1024;

  // `threads` in all (1 to maxThreads), the caller's own included: threads
  // - 1 workers, or as many as the system lets it start. A worker calls
  // beforeTaking(), where there is one, each time it comes to a job, before
  // it takes a share: tests hold workers back there.
  explicit ThreadPool(int threads, std::function<void()> beforeTaking = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // The calling thread's place in this pool: 1 .. size() - 1 for one of its
  // workers, 0 for any other thread (the one that runs jobs).
  int thisWorker() const;

  // Runs job(0) .. job(shares - 1) (shares 0: size()), job(0) on the calling
  // thread and each of the others on whichever thread takes it first: a
  // worker as it comes to the job, or the calling thread once job(0) has
  // returned. So a worker that is slow to come (its CPU taken by other work)
  // holds up nothing it has not taken. Returns when all have returned. When
  // any of them throws, the exception of the lowest share is rethrown once
  // all are done.
  void run(const std::function<void(int)>& job, int shares = 0);

  // The same, but returns once job(0) and the shares the caller took have
  // returned, whatever the workers that took the others are still doing:
  // for a job whose job(0) returns only once the job's work is all done,
  // and whose workers, should they lose their CPU, have nothing left but to
  // find that out. `job` and all it touches must stay as they are until
  // its shares have returned, which the job must tell itself. A share that
  // throws on a worker is the job's to report: it is dropped here. The
  // exception of job(0), or of a share the caller took, is rethrown.
  void share(const std::function<void(int)>& job, int shares = 0);

 private:
  struct Worker;
  static void* start(void* worker);
  void work();
  // Publishes a job of `shares` shares, share 0 the caller's; returns its
  // generation.
  std::uint32_t post(const std::function<void(int)>& job, int shares, bool detached);
  // Takes the next share of job `generation`, if one is left, with the job.
  bool take(std::uint32_t generation, int& share, const std::function<void(int)>*& job,
            bool& detached);
  void runShare(const std::function<void(int)>& job, int share, bool detached);

  // Each worker and the stack it runs on, below a guard page: the pool's own
  // mappings, unmapped once the worker has ended, so that a pool gives its
  // address space back whole (the C library's cache of thread stacks would
  // keep it).
  struct Worker {
    ThreadPool* pool;
    int index;
    void* mapping;
    pthread_t thread;
  };
  std::vector<Worker> workers_;
  // The job workers look for: they watch it for a little while once they
  // are done, then sleep on it.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<int> watchers_{0};
  // When the latest job was posted: a worker's wait for it tells how long
  // it is worth watching for the next.
  std::atomic<std::int64_t> postedAt_{0};
  // The job's generation, whether the caller waits for its shares, its
  // shares and the next share to take, in one word: a worker late for a job
  // can take nothing from the next.
  std::atomic<std::uint64_t> claim_{0};
  // Stored before the claim it goes with, read before the claim is taken.
  std::atomic<const std::function<void(int)>*> job_{nullptr};
  std::vector<std::exception_ptr> failures_;
  // Shares finished of the jobs run(), over every job so far.
  WaitableCount finished_;
  std::uint64_t finishedBefore_ = 0;
  std::atomic<bool> stopping_{false};
  const std::function<void()> beforeTaking_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_THREAD_POOL_H_
