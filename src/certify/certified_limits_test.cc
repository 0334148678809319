// The certified search under an address-space limit (ulimit -v): it takes
// the threads the room allows beside its memory limit, which it takes from
// the room left, and ends with its best cross and a true bound, the same
// bits on one thread and on many, never out of memory. Each run is a child
// process of its own, its limit set there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "certify/certified_search.h"
#include "test_util.h"

#if MORVANTA_SANITIZED
#define SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "the sanitizer runtime reserves the address space and owns operator new"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

namespace morvanta_pso::internal {

namespace {

// A cross under heavy noise in as many points again of clutter.
PointSet noisyCross(int n) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> along(-20, 20), coin(0, 1), box(0, 300);
  std::normal_distribution<double> across(0, 2.0);
  PointSet pts;
  for (int i = 0; i < n / 2; ++i) {
    const double a = coin(rng) < 0.5 ? 0.5 : 0.5 + M_PI / 2;
    const double t = along(rng), e = across(rng);
    pts.push_back({150 + t * std::cos(a) - e * std::sin(a), 100 + t * std::sin(a) + e * std::cos(a)});
  }
  while (pts.size() < static_cast<std::size_t>(n)) pts.push_back({box(rng), box(rng)});
  return pts;
}

// What a child's search came to, as raw bits through a pipe.
struct Found {
  double x, y, angle, fitness, upperBound;
  std::uint64_t cells, visits, evaluations;
  bool memoryLimitReached;
};

// Runs the search on `threads` threads in a child whose address space may
// grow by `room` bytes past what it has mapped; false when the child failed.
bool searchInRoom(const PointSet& pts, int threads, std::uint64_t room, Found& found,
                  std::string& failure) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    rlimit r{};
    const char* what = "";
    unsigned long long mapped = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%llu", &mapped) != 1) mapped = 0;
      std::fclose(statm);
    }
    r.rlim_cur = r.rlim_max = mapped * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + room;
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
    try {
      CertifiedOptions o;
      o.threads = threads;
      const CertifiedOutcome out = certifiedSearch(pts, CentreBox{0, 0, 300, 300}, o);
      const Found f{out.cross.x,  out.cross.y,     out.cross.angle,      out.cross.fitness,
                    out.upperBound, out.cells,     out.pointVisits,      out.evaluations,
                    out.memoryLimitReached};
      if (write(pipeEnds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(4);
      _exit(0);
    } catch (const std::exception& e) {
      what = e.what();
    }
    if (write(pipeEnds[1], what, std::strlen(what)) < 0) _exit(5);
    _exit(1);
  }
  close(pipeEnds[1]);
  char buffer[sizeof(Found) + 256];
  std::size_t got = 0;
  for (ssize_t n; (n = read(pipeEnds[0], buffer + got, sizeof buffer - got)) > 0;) got += n;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof(Found)) {
    failure = "status " + std::to_string(status) + ": " + std::string(buffer, got);
    return false;
  }
  std::memcpy(&found, buffer, sizeof found);
  return true;
}

TEST(CertifiedLimits, UnderAnAddressSpaceLimitTheSameBitsOnOneThreadAndOnMany) {
  SKIP_UNDER_SANITIZERS();
  const PointSet pts = noisyCross(50000);
  // Rooms far too small for a thread's heap each, and one that holds a
  // few; the smallest stops the search at its memory limit.
  for (const std::uint64_t megabytes : {40, 200, 400}) {
    SCOPED_TRACE(megabytes);
    const std::uint64_t room = megabytes << 20;
    Found one{}, many{};
    std::string failure;
    ASSERT_TRUE(searchInRoom(pts, 1, room, one, failure)) << failure;
    ASSERT_TRUE(searchInRoom(pts, 15, room, many, failure)) << failure;
    EXPECT_TRUE(std::isfinite(one.fitness) && std::isfinite(one.upperBound));
    EXPECT_GE(one.upperBound, one.fitness);
    EXPECT_TRUE(sameBits(one.fitness, crossFitness(pts, {one.x, one.y, one.angle})));
    EXPECT_TRUE(sameBits(one.x, many.x));
    EXPECT_TRUE(sameBits(one.y, many.y));
    EXPECT_TRUE(sameBits(one.angle, many.angle));
    EXPECT_TRUE(sameBits(one.fitness, many.fitness));
    EXPECT_TRUE(sameBits(one.upperBound, many.upperBound));
    EXPECT_EQ(one.cells, many.cells);
    EXPECT_EQ(one.visits, many.visits);
    EXPECT_EQ(one.evaluations, many.evaluations);
    EXPECT_EQ(one.memoryLimitReached, many.memoryLimitReached);
    if (megabytes == 40) {
      EXPECT_TRUE(one.memoryLimitReached);
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
