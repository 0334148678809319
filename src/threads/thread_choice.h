// How many of its threads a run of like jobs (a search's batches) gives
// the next one, from the times the jobs took.
#ifndef MORVANTA_THREAD_CHOICE_H_
#define MORVANTA_THREAD_CHOICE_H_

#include <chrono>

namespace morvanta_pso::internal {

// Other work on the machine, or the hypervisor of a virtual machine, takes
// CPUs away from the threads, and a job waits for its last thread: then
// fewer threads do a job as fast or faster, and leave the CPUs to the
// others. So the count in use is tried against half of it, and against
// twice it when it is below the most, a couple of jobs at a time, now and
// then: more often after a change, less often while it holds. Times are
// per unit of work (a candidate scored), so that jobs of different sizes
// compare. What a job computes never depends on its threads.
struct ThreadChoice {
  explicit ThreadChoice(int most);

  // The threads for the next job: 1 to `most`.
  int next() const { return trying_ > 0 ? trying_ : current_; }
  // The time the job just run on next() threads took per unit of work.
  void took(double seconds);
  // Runs job(next()), a job of `units` of work, and counts its time. A job
  // that throws counts not.
  template <typename Job>
  void run(double units, Job&& job) {
    const auto start = std::chrono::steady_clock::now();
    job(next());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    took(seconds.count() / units);
  }

  // The jobs at the count in use between one trial and the next, at first
  // and at most, and the jobs a trial takes.
  static constexpr int firstInterval = 8;
  static constexpr int longestInterval = 128;
  static constexpr int trialJobs = 2;
  // A trial count is taken when its jobs took less than this share of the
  // time of those at the count in use.
  static constexpr double better = 0.9;
  // How far a trial steps from the count in use: by half or double at
  // first, by less once trials have failed, so that a best count between
  // two halvings is found too.
  static constexpr double steps[] = {2.0, 2.0, 1.5, 1.5, 1.25};
  static constexpr int stepCount = sizeof steps / sizeof steps[0];

 private:
  void startTrial();
  void endTrial();

  int most_;
  int current_;
  int trying_ = 0;          // the count on trial, 0 when none is
  bool tryFewer_ = true;    // the next trial's way, from a count with both
  bool warm_ = false;       // the first job (cold caches, pages) counts not
  double currentTime_ = 0;  // the recent jobs at the count in use, averaged
  int currentJobs_ = 0;
  double trialTime_ = 0;
  int trialJobsDone_ = 0;
  int jobsSinceTrial_ = 0;
  int interval_ = firstInterval;
  int step_ = 0;  // into steps
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_THREAD_CHOICE_H_
