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
  // beforeTaking(), where there is one, each time it comes to a run, before
  // it takes a share: tests hold workers back there.
  explicit ThreadPool(int threads, std::function<void()> beforeTaking = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs job(0) .. job(shares - 1) (shares 0: size()), job(0) on the calling
  // thread and each of the others on whichever thread takes it first: a
  // worker as it comes to the job, or the calling thread once job(0) has
  // returned. So a worker that is slow to come (its CPU taken by other work)
  // holds up nothing it has not taken. Returns when all have returned. When
  // any of them throws, the exception of the lowest share is rethrown once
  // all are done.
  void run(const std::function<void(int)>& job, int shares = 0);

 private:
  static void* start(void* pool);
  void work();
  // Takes the next share of run `generation`, if one is left.
  bool take(std::uint32_t generation, int& share);
  void runShare(int share);

  // Each worker and the stack it runs on, below a guard page: the pool's own
  // mappings, unmapped once the worker has ended, so that a pool gives its
  // address space back whole (the C library's cache of thread stacks would
  // keep it).
  struct Worker {
    pthread_t thread;
    void* mapping;
  };
  std::vector<Worker> workers_;
  // The run workers look for: they watch it for a little while once they
  // are done, then sleep on it.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<int> watchers_{0};
  // The run's generation, its shares and the next share to take, in one
  // word: a worker late for a run can take nothing from the next.
  std::atomic<std::uint64_t> claim_{0};
  const std::function<void(int)>* job_ = nullptr;
  std::vector<std::exception_ptr> failures_;
  // Shares finished, over every run so far.
  WaitableCount finished_;
  std::uint64_t finishedBefore_ = 0;
  std::atomic<bool> stopping_{false};
  const std::function<void()> beforeTaking_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_THREAD_POOL_H_
