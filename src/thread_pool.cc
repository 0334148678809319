/*
 * Runs one job at a time on the calling thread and a fixed set of workers, each call given its own
 * index, the caller's being 0. run() posts the job under the mutex with a new generation; each
 * worker that sees the generation change runs the job once, stores its failure and counts itself
 * out.
 */
#include "thread_pool.h"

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
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A bare pointer is enough: run() does not return until the last worker is done with the job.
    job_ = &job;
    running_ = static_cast<int>(workers_.size());
    ++generation_;
    for (std::exception_ptr& f : failures_) f = nullptr;
  }
  start_.notify_all();
  try {
    job(0);
  } catch (...) {
    failures_[0] = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
  // Where several calls threw, the lowest index wins, so the caller's own failure comes first.
  for (const std::exception_ptr& f : failures_) {
    if (f) std::rethrow_exception(f);
  }
}

void ThreadPool::work(int index) {
  unsigned long long seen = 0;
  for (;;) {
    const std::function<void(int)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_[index] = failure;
      if (--running_ == 0) done_.notify_one();
    }
  }
}
