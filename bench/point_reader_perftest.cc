// Reading speed: the fast reader against the plain getline and stream
// reader, on a file of ordinary "x y" lines and on a file of junk lines;
// and on a file of ten million points, the line path against the chunk
// path on 1, 2, 4, 8 threads and every CPU.
#include <fcntl.h>
#include <sys/mman.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "threads/cpu_count.h"
#include "read/line_parser.h"
#include "read/plain_reader.h"
#include "read/point_reader.h"
#include "read/skipped_line_reports.h"

using namespace morvanta_pso;
using namespace morvanta_pso::internal;  // the program's own parts, measured

namespace {

// Lines as a scanner writes them: two coordinates with three decimals, or
// with every digit a double needs (these take the full conversion).
std::string coordinateLines(std::size_t count, const char* format) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> coordinate(0.0, 300.0);
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < count; ++i) {
    const int n = std::snprintf(line, sizeof line, format, coordinate(rng), coordinate(rng));
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

std::string ordinaryLines(std::size_t count) { return coordinateLines(count, "%.3f %.3f\n"); }

std::string junkLines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "# not a point " + std::to_string(i) + "\n";
  return text;
}

// A file in the temporary directory holding `text`, removed at exit.
struct TempFile {
  std::string path;
  std::size_t size;
  TempFile(const std::string& name, const std::string& text)
      : path(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name),
        size(text.size()) {
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

const TempFile& ordinaryFile() {
  static const TempFile file("morvanta_reader_bench_points.dat", ordinaryLines(1000000));
  return file;
}

const TempFile& fullPrecisionFile() {
  static const TempFile file("morvanta_reader_bench_full.dat", coordinateLines(1000000, "%.17g %.17g\n"));
  return file;
}

const TempFile& junkFile() {
  static const TempFile file("morvanta_reader_bench_junk.dat", junkLines(1000000));
  return file;
}

// Ten million lines like those of build/make_cross, 178 MB.
const TempFile& largeFile() {
  static const TempFile file("morvanta_reader_bench_large.dat", coordinateLines(10000000, "%.4f %.4f\n"));
  return file;
}

// Skipped reports go where an unbuffered stderr would send them: one write
// per output operation, to a sink that costs nothing else.
std::ofstream& nullSink() {
  static std::ofstream sink("/dev/null");
  sink << std::unitbuf;
  return sink;
}

void readFast(benchmark::State& state, const TempFile& file, const ReadOptions& options = {}) {
  for (auto _ : state) {
    const int fd = open(file.path.c_str(), O_RDONLY);
    SkippedLineReports reports(nullSink());
    PointSet points = readPointFile(fd, reports, options);
    close(fd);
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
}

void readPlain(benchmark::State& state, const TempFile& file) {
  for (auto _ : state) {
    std::ifstream in(file.path);
    SkippedLineReports reports(nullSink());
    PointSet points = readPlainPoints(in, reports);
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
}

void BM_FastReaderOrdinaryLines(benchmark::State& state) { readFast(state, ordinaryFile()); }
void BM_PlainReaderOrdinaryLines(benchmark::State& state) { readPlain(state, ordinaryFile()); }
void BM_FastReaderFullPrecisionLines(benchmark::State& state) { readFast(state, fullPrecisionFile()); }
void BM_FastReaderJunkLines(benchmark::State& state) { readFast(state, junkFile()); }
void BM_PlainReaderJunkLines(benchmark::State& state) { readPlain(state, junkFile()); }

void BM_LinePathLargeFile(benchmark::State& state) {
  ReadOptions lines;
  lines.path = ReadOptions::Path::lines;
  readFast(state, largeFile(), lines);
}

// The arg is the thread count.
void BM_ChunkPathLargeFile(benchmark::State& state) {
  ReadOptions chunks;
  chunks.path = ReadOptions::Path::chunks;
  chunks.threads = static_cast<int>(state.range(0));
  readFast(state, largeFile(), chunks);
}

// One long line (blanks, then a point) read `readBytes` at a time, as a
// pipe fed in small writes delivers it. The time per byte must not grow
// with the line's length: args are the read size, then the line's length.
void BM_LongLineInSmallReads(benchmark::State& state) {
  const std::size_t readBytes = static_cast<std::size_t>(state.range(0));
  const std::string text = std::string(static_cast<std::size_t>(state.range(1)), ' ') + "150 150\n";
  const int fd = memfd_create("long_line", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("memfd_create or write failed");
    return;
  }
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    SkippedLineReports reports(nullSink());
    PointSet points = readPointFile(fd, reports, readBytes);
    benchmark::DoNotOptimize(points.data());
  }
  close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The line parse alone, on lines already in memory.
void BM_ParsePointLine(benchmark::State& state) {
  const std::string text = ordinaryLines(100000);
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + text.size();
    Point sum{0, 0};
    while (p != end) {
      Point point;
      const char* stop = p;
      if (parseLeadingPoint(stop, end, point)) sum.x += point.x;
      if (*stop != '\n') stop = static_cast<const char*>(std::memchr(stop, '\n', static_cast<std::size_t>(end - stop)));
      p = stop + 1;
    }
    benchmark::DoNotOptimize(sum.x);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_FastReaderOrdinaryLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderOrdinaryLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastReaderFullPrecisionLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastReaderJunkLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderJunkLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePointLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinePathLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkPathLargeFile)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(usableCpus())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LongLineInSmallReads)
    ->ArgsProduct({{1}, {200000, 800000, 1600000}})
    ->ArgsProduct({{4096}, {200000, 1600000, 12800000, 100000000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// A fixed mmap threshold makes every large allocation come fresh from the
// system and go back when freed, as in a run of the program, which reads
// once; else malloc keeps the pages of one iteration for the next.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
