// A few worker threads, started once, that run one job at a time together.
#ifndef MORVANTA_THREAD_POOL_H_
#define MORVANTA_THREAD_POOL_H_

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvanta_pso::internal {

class ThreadPool {
 public:
  // `threads` in all, the caller's own included: threads - 1 workers.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs job(0) .. job(size() - 1) at once, job(0) on the calling thread,
  // and returns when all have returned. When any of them throws, the
  // exception of the lowest index is rethrown once all are done.
  void run(const std::function<void(int)>& job);

 private:
  void work(int index);

  std::vector<std::thread> workers_;
  // A search runs its jobs back to back, a few hundred microseconds apart:
  // workers watch `generation_` for a while before they sleep, and the
  // caller watches `running_`, so that a job starts and ends in about a
  // microsecond instead of the 50 to 800 a wake-up through the condition
  // variable took for 2 to 15 threads.
  std::atomic<unsigned long long> generation_{0};
  std::atomic<int> running_{0};
  const std::function<void(int)>* job_ = nullptr;
  std::vector<std::exception_ptr> failures_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int sleepers_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_THREAD_POOL_H_
