#include "threads/thread_choice.h"

#include <algorithm>
#include <cmath>

namespace morvanta_pso::internal {

ThreadChoice::ThreadChoice(int most) : most_(std::max(most, 1)), current_(most_) {}

void ThreadChoice::took(double seconds) {
  if (!warm_) {
    warm_ = true;
    return;
  }
  if (trying_ > 0) {
    trialTime_ += seconds;
    if (++trialJobsDone_ == trialJobs) endTrial();
    return;
  }
  // The first few jobs averaged plainly, then the recent ones weigh most:
  // a search's jobs grow cheaper as its candidates gather.
  ++currentJobs_;
  const double weight = 1.0 / std::min(currentJobs_, 4);
  currentTime_ += weight * (seconds - currentTime_);
  if (++jobsSinceTrial_ >= interval_) startTrial();
}

void ThreadChoice::startTrial() {
  jobsSinceTrial_ = 0;
  const bool canFewer = current_ > 1, canMore = current_ < most_;
  if (!canFewer && !canMore) return;
  const bool fewer = canFewer && (tryFewer_ || !canMore);
  const double step = steps[step_];
  if (fewer) {
    trying_ = std::max(1, std::min(current_ - 1, static_cast<int>(current_ / step)));
  } else {
    trying_ = std::min(most_, std::max(current_ + 1, static_cast<int>(std::ceil(current_ * step))));
  }
  tryFewer_ = fewer;
  trialTime_ = 0;
  trialJobsDone_ = 0;
}

void ThreadChoice::endTrial() {
  const double trial = trialTime_ / trialJobs;
  if (trial < better * currentTime_) {
    // Taken; the next trial goes on the same way, soon.
    current_ = trying_;
    currentTime_ = trial;
    currentJobs_ = trialJobs;
    interval_ = firstInterval;
    step_ = 0;
  } else {
    tryFewer_ = !tryFewer_;
    interval_ = std::min(2 * interval_, longestInterval);
    step_ = std::min(step_ + 1, stepCount - 1);
  }
  trying_ = 0;
}

}  // namespace morvanta_pso::internal
