#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

// How long a worker watches for the next job before it sleeps, and how
// long anyone spins before giving the CPU up to others, in checks.
constexpr int watchChecks = 20000;
constexpr int spinChecks = 64;

}  // namespace

ThreadPool::ThreadPool(int threads) : failures_(threads < 1 ? 1 : threads) {
  workers_.reserve(failures_.size() - 1);
  try {
    for (int i = 1; i < static_cast<int>(failures_.size()); ++i) {
      workers_.emplace_back([this, i] { work(i); });
    }
  } catch (...) {
    // No thread to be had: the pool runs on with those it has.
    failures_.resize(workers_.size() + 1);
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::run(const std::function<void(int)>& job) {
  for (std::exception_ptr& f : failures_) f = nullptr;
  job_ = &job;
  running_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
  // The job, the failures and the count are published by this release.
  generation_.fetch_add(1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sleepers_ > 0) wake_.notify_all();
  }
  try {
    job(0);
  } catch (...) {
    failures_[0] = std::current_exception();
  }
  for (int checks = 0; running_.load(std::memory_order_acquire) != 0; ++checks) {
    if (checks >= spinChecks) std::this_thread::yield();
  }
  job_ = nullptr;
  for (const std::exception_ptr& f : failures_) {
    if (f) std::rethrow_exception(f);
  }
}

void ThreadPool::work(int index) {
  unsigned long long seen = 0;
  for (;;) {
    unsigned long long now = generation_.load(std::memory_order_acquire);
    for (int checks = 0; now == seen && checks < watchChecks; ++checks) {
      if (checks >= spinChecks) std::this_thread::yield();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleepers_;
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      --sleepers_;
      now = generation_.load(std::memory_order_acquire);
    }
    // The generation's release publishes the flag with it.
    if (stopping_.load(std::memory_order_relaxed)) return;
    seen = now;
    try {
      (*job_)(index);
    } catch (...) {
      failures_[index] = std::current_exception();
    }
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace morvanta_pso::internal
