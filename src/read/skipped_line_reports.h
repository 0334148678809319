// The program's sink of skipped lines: a report of each on a stream, the
// line's text after a fixed prefix, every report whole and written before
// the reader reads on.
#ifndef MORVANTA_SKIPPED_LINE_REPORTS_H_
#define MORVANTA_SKIPPED_LINE_REPORTS_H_

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// Reports are written in batches: one write per report to an unbuffered
// stderr would cost a system call per bad line. Only whole reports are
// ever held back, so whatever reaches the stream, even on the way out
// after a failure, is whole. flush() writes them, and the readers call it
// before every read, so a report shows as soon as its line is read.
//
// Memory never runs out half way through a report: the room for a report
// is had before any of it is kept. A line of reportBatchBytes or more is
// written straight from the reader's bytes, as a copy would need as much
// memory again.
class SkippedLineReports : public SkippedLineSink {
 public:
  static constexpr std::size_t reportBatchBytes = std::size_t{1} << 16;

  explicit SkippedLineReports(std::ostream& out) : out_(out) {}

  void skipped(const char* begin, const char* end) override;
  void flush() override;
  std::unique_ptr<Batch> newBatch() override;
  void take(Batch& batch) override;

 private:
  void writeHeld();

  std::ostream& out_;
  std::string held_;  // whole reports only
  bool written_ = false;  // since the stream was last flushed
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SKIPPED_LINE_REPORTS_H_
