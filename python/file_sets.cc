#include "file_sets.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

namespace mp = morvanta_pso;

namespace morvanta_python {

namespace {

// How often a read that waits looks whether it should stop.
constexpr std::chrono::milliseconds pollInterval{20};

// A read that may outlive its caller: the thread doing it and the caller
// share it, and the last to let go frees it.
struct PendingRead {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  mp::PointFile file;
  std::exception_ptr failure;
};

// Starts `work` in a thread that takes no signal: Ctrl-C is the Python
// thread's to hear, and would otherwise end the thread's open() with EINTR.
template <typename Work>
void startDetachedWithoutSignals(Work work) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread(std::move(work)).detach();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int usableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

bool mayBlock(const std::string& path) {
  struct stat s;
  // What cannot be looked at, readPoints tells of.
  if (::stat(path.c_str(), &s) != 0) return false;
  return !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

mp::PointFile readPointsUntilStopped(const std::string& path, const std::atomic<bool>* stop) {
  if (stop == nullptr || !mayBlock(path)) return mp::readPoints(path);
  auto pending = std::make_shared<PendingRead>();
  startDetachedWithoutSignals([pending, path] {
    mp::PointFile file;
    std::exception_ptr failure;
    try {
      file = mp::readPoints(path);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->file = std::move(file);
    pending->failure = failure;
    pending->finished = true;
    pending->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done.wait_for(lock, pollInterval, [&] { return pending->finished; })) {
    if (stop->load()) throw mp::SearchStopped();
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
  return std::move(pending->file);
}

namespace {

// Reads paths[i] for every i on up to `threads` threads (0: one for each
// CPU), no more than the CPUs, calling read(i) for each until it returns
// false; what read throws ends the reads, the lowest index's told.
template <typename Read>
void readOnThreads(std::size_t count, int threads, const Read& read) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t failedIndex = count;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        if (!read(i)) next.store(count);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (i < failedIndex) {
          failedIndex = i;
          failure = std::current_exception();
        }
        next.store(count);
      }
    }
  };
  // As the searches do: more readers than CPUs would only wait their turn.
  const int cpus = usableCpus();
  const int readers = threads > 0 ? std::min(threads, cpus) : cpus;
  const std::size_t wanted = std::min<std::size_t>(count, static_cast<std::size_t>(readers));
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < wanted; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the files are read on those there are.
  }
  work();
  for (std::thread& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<std::vector<mp::Point>> readFileSets(const std::vector<std::string>& paths, int threads,
                                                 const std::atomic<bool>* stop) {
  std::vector<std::vector<mp::Point>> sets(paths.size());
  std::mutex mutex;
  std::size_t failedIndex = paths.size();
  std::exception_ptr failure;
  readOnThreads(paths.size(), threads, [&](std::size_t i) {
    if (stop != nullptr && stop->load()) throw mp::SearchStopped();
    try {
      sets[i] = readPointsUntilStopped(paths[i], stop).points;
      return true;
    } catch (const mp::DataFileError&) {
      std::lock_guard<std::mutex> lock(mutex);
      if (i < failedIndex) {
        failedIndex = i;
        failure = std::current_exception();
      }
      // The indices after a failure are read no more.
      return false;
    }
  });
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const mp::DataFileError& e) {
      throw FileSetError{failedIndex, e};
    }
  }
  return sets;
}

std::vector<FileSet> readEachFileSet(const std::vector<std::string>& paths, int threads,
                                     const std::atomic<bool>* stop) {
  std::vector<FileSet> sets(paths.size());
  readOnThreads(paths.size(), threads, [&](std::size_t i) {
    if (stop != nullptr && stop->load()) throw mp::SearchStopped();
    try {
      sets[i].points = readPointsUntilStopped(paths[i], stop).points;
    } catch (const mp::SearchStopped&) {
      throw;
    } catch (...) {
      sets[i].failure = std::current_exception();
    }
    return true;
  });
  return sets;
}

}  // namespace morvanta_python
