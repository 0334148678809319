// Searches of the library side by side, and stopped from outside.
#include <atomic>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library_files.h"
#include "morvanta_pso/morvanta_pso.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

namespace mp = morvanta_pso;

const std::string dataDir = MORVANTA_TEST_DATA;

// Sets the flag when the search has written `dots` progress dots.
class StopAfterDots : public std::streambuf {
 public:
  StopAfterDots(std::atomic<bool>& stop, int dots) : stop_(stop), left_(dots) {}
  int dotsSeen = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c == '.' && ++dotsSeen >= left_) stop_ = true;
    return c;
  }

 private:
  std::atomic<bool>& stop_;
  int left_;
};

TEST(Library, StopsAtTheNextBatchOnceTheFlagIsSet) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  for (int dots : {0, 5}) {
    std::atomic<bool> stop{dots == 0};
    StopAfterDots sink(stop, dots);
    std::ostream progress(&sink);
    mp::SearchOptions options;
    options.progress = &progress;
    options.stop = &stop;
    EXPECT_THROW(mp::findCross(file.points, 1, options), mp::SearchStopped) << dots;
    // A batch holds 16 of the 30 particles of an iteration: at most one more dot.
    EXPECT_LE(sink.dotsSeen, dots + 1);
  }
}

TEST(Library, SearchesSideBySideGiveWhatEachGivesAlone) {
  struct Run {
    std::vector<mp::Point> points;
    long long second;
    int threads;
    mp::Cross cross;
    std::string progress;
  };
  std::vector<Run> runs;
  for (const std::string& path : dataFiles()) {
    for (long long t : {1767225600LL, -1LL}) {
      const int threads = static_cast<int>(runs.size() % 3);
      runs.push_back({mp::readPoints(path).points, t, threads, {}, ""});
    }
  }
  const auto search = [](Run& run) {
    std::ostringstream progress;
    mp::SearchOptions options;
    options.progress = &progress;
    options.threads = run.threads;
    run.cross = mp::findCross(run.points, run.second, options);
    run.progress = progress.str();
  };
  // Alone and on one thread; side by side, each on as many as it asks for.
  std::vector<Run> alone = runs;
  for (Run& run : alone) {
    run.threads = 1;
    search(run);
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) threads.emplace_back(search, std::ref(run));
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    expectSameCross(runs[i].cross, alone[i].cross, "run " + std::to_string(i));
    EXPECT_EQ(runs[i].progress, alone[i].progress) << "run " << i;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
