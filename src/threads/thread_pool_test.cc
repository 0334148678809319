#include "threads/thread_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

// A gate the test opens: threads that come to it wait until it is open.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until n threads wait at the gate; false after 10 s.
  bool awaitWaiting(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(ThreadPool, RunsEveryIndexAndRethrowsTheLowestFailure) {
  ThreadPool pool(4);
  ASSERT_EQ(pool.size(), 4);
  std::vector<int> ran(4, 0);
  pool.run([&](int i) { ran[i] += 1; });
  EXPECT_EQ(ran, std::vector<int>(4, 1));
  try {
    pool.run([](int i) {
      if (i >= 2) throw std::runtime_error("job " + std::to_string(i));
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2");
  }
  // The pool is whole after a failure, and runs fewer shares than threads.
  pool.run([&](int i) { ran[i] += 1; }, 2);
  EXPECT_EQ(ran, (std::vector<int>{2, 2, 1, 1}));
}

// Workers held back before they take a share hold nothing up: the caller
// runs every share itself. Once they come, they take shares again.
TEST(ThreadPool, SharesNoWorkerHasTakenAreRunByTheCaller) {
  Gate gate;
  std::atomic<bool> holding{true};
  ThreadPool pool(4, [&] {
    if (holding.load()) gate.pass();
  });
  ASSERT_EQ(pool.size(), 4);
  const std::thread::id caller = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread::id> ranOn(4);
    pool.run([&](int i) { ranOn[i] = std::this_thread::get_id(); });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ranOn[i], caller) << "round " << round << " share " << i;
  }
  ASSERT_TRUE(gate.awaitWaiting(3)) << "the workers never came to a run";
  holding.store(false);
  gate.open();
  // A worker that takes a share holds the run until its share is done.
  Gate inside;
  std::thread opener([&] {
    inside.awaitWaiting(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside.open();
  });
  std::atomic<int> taken{0};
  std::atomic<int> finished{0};
  pool.run([&](int) {
    if (std::this_thread::get_id() == caller) {
      // Until a worker has a share, the caller keeps its own.
      while (taken.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
      return;
    }
    taken.fetch_add(1);
    inside.pass();
    finished.fetch_add(1);
  });
  EXPECT_GE(taken.load(), 1);
  EXPECT_EQ(finished.load(), taken.load());
  opener.join();
}

// share() returns once the caller's part is done, a worker still in its
// share; a worker's exception is the job's to keep, the caller's comes back.
TEST(ThreadPool, ShareReturnsWithAWorkerStillInItsShare) {
  // The jobs outlive the pool, whose end waits for its workers.
  const std::function<void(int)> callersFails = [](int share) {
    if (share == 0) throw std::runtime_error("caller's");
  };
  std::function<void(int)> job;
  ThreadPool pool(3);
  Gate gate;
  std::atomic<int> inside{0};
  std::atomic<int> left{0};
  job = [&](int) {
    if (pool.thisWorker() == 0) {
      // The caller's part lasts until a worker is in a share.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inside.load() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return;
    }
    inside.fetch_add(1);
    gate.pass();
    left.fetch_add(1);
    throw std::runtime_error("dropped");
  };
  pool.share(job);
  EXPECT_GE(inside.load(), 1);
  EXPECT_EQ(left.load(), 0) << "share() waited for the worker";
  gate.open();
  while (left.load() < inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THROW(pool.share(callersFails), std::runtime_error);
  // A job run() after one share()d waits for its shares as ever.
  std::atomic<int> ran{0};
  pool.run([&](int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 3);
}

int threadsOfProcess() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

// Asks of any size start at most maxThreads threads, each with a stack of
// stackBytes: a pool asked for 2^31 - 1 is a pool of maxThreads.
TEST(ThreadPool, AsksAreClampedToTheCeiling) {
  {
    // A sanitizer's runtime starts a thread of its own at the first thread
    // made: it is counted in `before`.
    ThreadPool first(2);
    first.run([](int) {});
  }
  const int before = threadsOfProcess();
  const struct {
    int asked;
    int size;
  } cases[] = {
      {INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {15, 15},
      {ThreadPool::maxThreads, ThreadPool::maxThreads},
      {ThreadPool::maxThreads + 1, ThreadPool::maxThreads},
      {INT_MAX, ThreadPool::maxThreads},
  };
  for (const auto& c : cases) {
    ThreadPool pool(c.asked);
    EXPECT_EQ(pool.size(), c.size) << c.asked;
    EXPECT_EQ(threadsOfProcess(), before + c.size - 1) << c.asked;
    std::atomic<int> ran{0};
    pool.run([&](int) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), c.size) << c.asked;
  }
}

// The stack of a worker is stackBytes.
TEST(ThreadPool, WorkersHaveStacksOfTheirOwnSize) {
  ThreadPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::size_t> size{0};
  pool.run([&](int) {
    if (std::this_thread::get_id() == caller) {
      // The caller keeps its share until the worker has the other.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (size.load() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return;
    }
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* base;
    std::size_t bytes = 0;
    pthread_attr_getstack(&attr, &base, &bytes);
    pthread_attr_destroy(&attr);
    size.store(bytes);
  });
  EXPECT_EQ(size.load(), ThreadPool::stackBytes);
}

// A pool that ends right after a run: a worker that has just seen the run
// must see the end too, and not sleep on for good.
TEST(ThreadPool, EndsRightAfterARunEveryTime) {
  for (int round = 0; round < 500; ++round) {
    ThreadPool pool(2 + round % 3);
    std::atomic<int> ran{0};
    pool.run([&](int) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), pool.size());
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
