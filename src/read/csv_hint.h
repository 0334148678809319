// Whether the lines a reader skipped look like comma-separated values: the
// usual reason a file gives no points at all. The data format stays as it
// is; the hint only says why.
#ifndef MORVANTA_CSV_HINT_H_
#define MORVANTA_CSV_HINT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

// A line that begins with two numbers separated by a comma or a semicolon
// (and blanks), as "1.5,2" or "1.5; 2": the numbers a data file would hold,
// in CSV's dress.
bool looksLikeCsv(const char* begin, const char* end);

// Hands every skipped line on to `next`, and looks at the first few (in file
// order, whichever thread read them) to see whether they look like CSV.
class CsvWatch : public SkippedLineSink {
 public:
  static constexpr std::size_t linesLookedAt = 8;

  explicit CsvWatch(SkippedLineSink& next) : next_(next) {}

  // Whether one of the first linesLookedAt skipped lines looks like CSV.
  bool sawCsv() const { return sawCsv_; }

  void skipped(const char* begin, const char* end) override;
  void flush() override { next_.flush(); }
  std::unique_ptr<Batch> newBatch() override;
  void take(Batch& batch) override;

 private:
  void look(const char* begin, const char* end);

  SkippedLineSink& next_;
  std::size_t looked_ = 0;
  bool sawCsv_ = false;
};

// The hint a program gives for a file of no points whose lines look like CSV.
extern const char csvHint[];

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CSV_HINT_H_
