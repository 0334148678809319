// Searches of the library side by side, and stopped from outside.
#include <atomic>
#include <limits>
#include <stdexcept>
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
  // Holds the caller's flag by reference, so the flag must outlive the stream that writes here.
  StopAfterDots(std::atomic<bool>& stop, int dots) : stop_(stop), left_(dots) {}
  int dotsSeen = 0;

 protected:
  // The buffer is never given any space, so each character written arrives here one at a time.
  // Returning it tells the stream that the write went well. left_ stays as it was set: it is the
  // count to reach, not one that runs down.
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
    // With 0 dots the flag is up before the search starts; with 5 it is the sink that raises it,
    // from inside the search's own progress output.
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

// Sets of every kind, each with a seed of its own: the bundled files, the
// junk and empty ones, a few points, and the same points seeded apart.
std::vector<mp::PointFile> eachSetFiles() {
  std::vector<mp::PointFile> files;
  for (const std::string& path : dataFiles()) files.push_back(mp::readPoints(path));
  // The first file is cross.dat, by the order of dataFiles(). Its copy is cut to three points,
  // which makes five sets of points in all.
  files.push_back(files[0]);
  files.back().points.resize(3);
  return files;
}

TEST(LibraryEach, EverySetGetsTheBitsOfItsOwnSearchOnAnyThreadCount) {
  const std::vector<mp::PointFile> files = eachSetFiles();
  std::vector<mp::SeededPoints> sets;
  for (int copy = 0; copy < 3; ++copy) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      // The sets point into files, which must stay unchanged from here on. Three copies of five
      // files make 15 sets, and (f + copy) % 7 gives cross.dat the seeds at 0, 1 and 2 and the
      // three-point file those at 4, 5 and 6, so every entry of seconds is used.
      sets.push_back({files[f].points.data(), files[f].points.size(), seconds[(f + copy) % 7]});
    }
  }
  mp::SearchOptions options;
  options.restarts = 2;
  std::vector<mp::SearchResult> alone;
  // One search per set gives the expected results, with the same two restarts that the joint call
  // uses.
  for (const mp::SeededPoints& s : sets) alone.push_back(mp::findCross(s.points, s.count, s.seed, options));
  // 64 threads are more than the 15 sets.
  for (int threads : {1, 2, 5, 64, 0}) {
    options.threads = threads;
    std::atomic<std::size_t> calls{0};
    // Callbacks may come from several threads, hence the atomics. They cannot be moved, so the
    // vector gets its full size at once.
    std::vector<std::atomic<int>> seen(sets.size());
    struct Context {
      std::atomic<std::size_t>* calls;
      std::vector<std::atomic<int>>* seen;
      const std::vector<mp::SearchResult>* alone;
    } context{&calls, &seen, &alone};
    // The lambda captures nothing and reaches its counters through the void pointer, so context
    // must live until the call returns.
    const std::vector<mp::SearchResult> got = mp::findCrossEach(
        sets.data(), sets.size(), options,
        [](void* c, std::size_t index, const mp::SearchResult& result) {
          auto* ctx = static_cast<Context*>(c);
          ++*ctx->calls;
          // The callback is told the set's own result.
          if (result.fitness == (*ctx->alone)[index].fitness) ++(*ctx->seen)[index];
        },
        &context);
    ASSERT_EQ(got.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const std::string what = "set " + std::to_string(i) + ", threads " + std::to_string(threads);
      // This covers only the four fields of a cross; the seed, evaluations and inliers of a result
      // need the checks that follow.
      expectSameCross(got[i], alone[i], what);
      EXPECT_EQ(got[i].seed, alone[i].seed) << what;
      EXPECT_EQ(got[i].evaluations, alone[i].evaluations) << what;
      EXPECT_EQ(got[i].inliers, alone[i].inliers) << what;
      // Together with the total below, this shows that each index was reported exactly once and
      // with its own fitness. A result sent under another set's index would leave a count here at
      // 0 wherever the two fitnesses differ.
      EXPECT_EQ(seen[i].load(), 1) << what;
    }
    EXPECT_EQ(calls.load(), sets.size());
  }
  EXPECT_TRUE(mp::findCrossEach(nullptr, 0).empty());
}

TEST(LibraryEach, TheLowestFailingSetIsNamedWithItsFailureNested) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  std::vector<mp::Point> bad = file.points;
  bad[7].y = std::numeric_limits<double>::quiet_NaN();
  std::vector<mp::SeededPoints> sets(12, {file.points.data(), file.points.size(), 1});
  // Two sets fail in the same way, so the index alone tells them apart. Set 4 must be named even
  // if another thread comes upon set 9 first.
  sets[4] = {bad.data(), bad.size(), 1};
  sets[9] = {bad.data(), bad.size(), 1};
  for (int threads : {1, 3, 12}) {
    mp::SearchOptions options;
    options.threads = threads;
    try {
      mp::findCrossEach(sets.data(), sets.size(), options);
      ADD_FAILURE() << "no failure, threads " << threads;
    } catch (const mp::PointSetError& e) {
      EXPECT_EQ(e.index(), 4u) << threads;
      // rfind from position 0 matches only at the start, so the message may go on after these
      // words.
      EXPECT_EQ(std::string(e.what()).rfind("point set 4: point 7 is not finite", 0), 0u) << e.what();
      // Were nothing nested, rethrow_if_nested would simply return and the expectation would fail.
      EXPECT_THROW(std::rethrow_if_nested(e), std::invalid_argument);
    }
  }
  // A bad setting is no set's.
  mp::SearchOptions options;
  // Sets 4 and 9 still hold their NaN here, so this call has both a bad setting and bad points.
  options.particles = 0;
  EXPECT_THROW(mp::findCrossEach(sets.data(), sets.size(), options), std::invalid_argument);
}

TEST(LibraryEach, AStopEndsTheWholeCall) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  std::vector<mp::SeededPoints> sets(40, {file.points.data(), file.points.size(), 1});
  std::atomic<bool> stop{false};
  mp::SearchOptions options;
  options.threads = 2;
  options.stop = &stop;
  struct Context {
    std::atomic<bool>* stop;
    std::atomic<int> done{0};
  } context{&stop};
  EXPECT_THROW(mp::findCrossEach(sets.data(), sets.size(), options,
                                 [](void* c, std::size_t, const mp::SearchResult&) {
                                   auto* ctx = static_cast<Context*>(c);
                                   // The increment is atomic, so exactly one callback sees the
                                   // count reach 3, whichever thread it runs on.
                                   if (++ctx->done == 3) *ctx->stop = true;
                                 },
                                 &context),
               mp::SearchStopped);
  // A set under way on the other thread may still be reported after the third, so the bound leaves
  // some room while staying far below the 40 sets.
  EXPECT_LT(context.done.load(), 10);
}

TEST(Library, TheIterationCallbackHearsEveryIterationOfTheFirstSearch) {
  const mp::PointFile file = mp::readPoints(dataDir + "/cross.dat");
  struct Heard {
    std::vector<int> iterations;
    std::vector<double> best;
  } heard;
  std::ostringstream text;
  mp::SearchOptions options;
  options.iterations = 45;
  options.restarts = 3;
  options.progress = &text;
  // The vectors are filled without a lock, which relies on the calls coming one after another.
  options.iterationDone = [](void* c, int iteration, double best) {
    static_cast<Heard*>(c)->iterations.push_back(iteration);
    static_cast<Heard*>(c)->best.push_back(best);
  };
  options.iterationContext = &heard;
  const mp::SearchResult r = mp::findCross(file.points, 11, options);
  // Three searches of 45 iterations could make 135 calls; only the first search's 45 are expected,
  // numbered from 1.
  ASSERT_EQ(heard.iterations.size(), 45u);
  for (int k = 0; k < 45; ++k) EXPECT_EQ(heard.iterations[static_cast<std::size_t>(k)], k + 1);
  for (std::size_t k = 1; k < heard.best.size(); ++k) EXPECT_GE(heard.best[k], heard.best[k - 1]);
  // The text's every-20th best is the callback's, as the program prints it.
  std::ostringstream twentieth;
  // The text counts iterations from 0 and the callback from 1, so the line marked 20 belongs to
  // index 20, which the callback heard as iteration 21. Both streams use the default precision, so
  // the digits can be compared as text.
  twentieth << heard.best[20];
  EXPECT_NE(text.str().find("20 Best global fitness: " + twentieth.str() + "\n"), std::string::npos)
      << text.str();
  // The callback changes nothing found.
  mp::SearchOptions plain;
  // Iterations and restarts must match the run above, or the crosses could differ for that reason
  // alone. No progress stream is set either, so the text is shown to change nothing as well.
  plain.iterations = 45;
  plain.restarts = 3;
  expectSameCross(r, mp::findCross(file.points, 11, plain), "with and without the callback");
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
      // The size before each push gives the thread counts 0, 1, 2, 0, 1, 2, 0, 1 over the eight
      // runs, so the two runs of a file never ask for the same count.
      const int threads = static_cast<int>(runs.size() % 3);
      runs.push_back({mp::readPoints(path).points, t, threads, {}, ""});
    }
  }
  // Each call writes only to its own run and its own stream, so the threads below share nothing
  // through this lambda.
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
  // These copies were taken before any search, so both lists start from the same points and
  // seconds.
  for (Run& run : alone) {
    run.threads = 1;
    search(run);
  }
  std::vector<std::thread> threads;
  // std::thread copies its arguments; std::ref makes the results land in runs, which must not grow
  // while the threads hold references into it.
  for (Run& run : runs) threads.emplace_back(search, std::ref(run));
  // Every thread has to be joined before its cross and progress are read below.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    expectSameCross(runs[i].cross, alone[i].cross, "run " + std::to_string(i));
    EXPECT_EQ(runs[i].progress, alone[i].progress) << "run " << i;
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
