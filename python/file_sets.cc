/*
 * Reads the files on the calling thread and up to threads - 1 helpers, all drawing indices from
 * one shared counter, then rethrows the lowest-indexed failure.
 */
#include "file_sets.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace mp = morvanta_pso;

namespace morvanta_python {

std::vector<std::vector<mp::Point>> readFileSets(const std::vector<std::string>& paths, int threads,
                                                 const std::atomic<bool>* stop) {
  std::vector<std::vector<mp::Point>> sets(paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t failedIndex = paths.size();
  std::exception_ptr failure;
  auto work = [&] {
    // Each index goes to one thread, which alone writes that slot, so sets needs no lock.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      try {
        if (stop != nullptr && stop->load()) throw mp::SearchStopped();
        sets[i] = mp::readPoints(paths[i]).points;
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        // Indices are handed out in order, so those below a failed one are already taken and still
        // finish: if 5 fails before 3, 3 replaces it.
        if (i < failedIndex) {
          failedIndex = i;
          failure = std::current_exception();
        }
        // The indices after a failure are read no more.
        next.store(paths.size());
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>(paths.size(), static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < wanted; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the files are read on those there are.
  }
  work();
  // Joining first lets failure and failedIndex be read below without the lock.
  for (std::thread& t : workers) t.join();
  if (failure) {
    try {
      // Failures other than DataFileError, such as SearchStopped, leave here unwrapped.
      std::rethrow_exception(failure);
    } catch (const mp::DataFileError& e) {
      throw FileSetError{failedIndex, e};
    }
  }
  return sets;
}

}  // namespace morvanta_python
