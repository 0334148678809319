// Runs a job for each of many indices on a few threads, the indices taken
// in order, stopping at the first failure.
#ifndef MORVANTA_EACH_INDEX_H_
#define MORVANTA_EACH_INDEX_H_

#include <cstddef>
#include <exception>
#include <functional>

namespace morvanta_pso::internal {

struct IndexFailure {
  std::size_t index = 0;
  std::exception_ptr failure;  // null where every job returned
};

// Runs job(0) .. job(count - 1), each once, on up to `threads` threads (the
// calling thread among them; as many as can be had), each thread taking the
// next index not yet taken. Once a job has thrown, no index starts; when the
// jobs started are done, returns the failure of the lowest index that
// failed. As every index below a failed one was taken before it, that index
// is the lowest of all that would fail, however the threads ran.
IndexFailure runEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)>& job);

// Runs job(begin, end) over [0, count) cut into slices in order, four a
// thread, on up to `threads` threads, where count is `least` or more; else
// job(0, count) on the calling thread. The first failure, as
// runEachIndex gives it, is rethrown once the slices started are done.
void runSlices(std::size_t count, int threads, std::size_t least,
               const std::function<void(std::size_t, std::size_t)>& job);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_EACH_INDEX_H_
