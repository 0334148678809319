// The first failure among the threads sharing a job, kept for the thread
// that runs the job to rethrow once they are done.
#ifndef MORVANTA_FIRST_FAILURE_H_
#define MORVANTA_FIRST_FAILURE_H_

#include <atomic>
#include <exception>

#include "threads/futex.h"

namespace morvanta_pso::internal {

class FirstFailure {
 public:
  // Keeps `failed` unless another failure came first.
  void keep(std::exception_ptr failed) {
    int none = 0;
    if (state_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
      failure_ = failed;
      state_.store(2, std::memory_order_release);
    }
  }
  bool failed() const { return state_.load(std::memory_order_acquire) != 0; }
  // Rethrows the failure kept, if any.
  void rethrow() const {
    if (!failed()) return;
    // The failure is kept by the thread that failed first, a few steps on.
    while (state_.load(std::memory_order_acquire) != 2) cpuRelax();
    std::rethrow_exception(failure_);
  }
  // None kept. Not while threads use it.
  void clear() {
    state_.store(0, std::memory_order_relaxed);
    failure_ = nullptr;
  }

 private:
  std::atomic<int> state_{0};  // 1: being kept; 2: kept
  std::exception_ptr failure_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FIRST_FAILURE_H_
