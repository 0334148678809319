/*
 * Tells whether a skipped line starts with two numbers joined by a comma or semicolon, and applies
 * that test to the first few skipped lines while handing each line on to the wrapped sink. Lines
 * come singly through skipped(), or in batches that hold copies until take(). Both routes end in
 * look(), which keeps the shared count and verdict, so batches must be taken in file order.
 */
#include "read/csv_hint.h"

namespace morvanta_pso::internal {

namespace {

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// The end of a number at p as the data file's grammar reads one, or null.
const char* numberEnd(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  bool any = false;
  while (p < end && *p >= '0' && *p <= '9') ++p, any = true;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p, any = true;
  }
  if (!any) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    // An exponent counts only with a digit in it. In "1e,2" the end stays at the 'e', which is no
    // separator, so the line is not taken for CSV.
    if (q < end && *q >= '0' && *q <= '9') {
      while (q < end && *q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  return p > digits ? p : nullptr;
}

// A batch of another sink's, with copies of its first few lines to look at
// when it is taken, in file order.
class WatchedBatch : public SkippedLineSink::Batch {
 public:
  explicit WatchedBatch(std::unique_ptr<Batch> inner) : inner_(std::move(inner)) {}
  void skipped(const char* begin, const char* end) override {
    // A batch can't know how many lines earlier batches hold, so it keeps up to the full limit
    // itself and look() drops the surplus.
    if (firstLines.size() < CsvWatch::linesLookedAt) firstLines.emplace_back(begin, end);
    inner_->skipped(begin, end);
  }
  Batch& inner() { return *inner_; }
  std::vector<std::string> firstLines;

 private:
  std::unique_ptr<Batch> inner_;
};

}  // namespace

const char csvHint[] =
    "the lines look like comma-separated values; a data file holds x and y separated by "
    "blanks or tabs";

bool looksLikeCsv(const char* begin, const char* end) {
  const char* p = numberEnd(skipBlanks(begin, end), end);
  if (p == nullptr) return false;
  p = skipBlanks(p, end);
  if (p == end || (*p != ',' && *p != ';')) return false;
  return numberEnd(skipBlanks(p + 1, end), end) != nullptr;
}

void CsvWatch::look(const char* begin, const char* end) {
  if (looked_ >= linesLookedAt) return;
  ++looked_;
  sawCsv_ = sawCsv_ || looksLikeCsv(begin, end);
}

void CsvWatch::skipped(const char* begin, const char* end) {
  look(begin, end);
  next_.skipped(begin, end);
}

std::unique_ptr<SkippedLineSink::Batch> CsvWatch::newBatch() {
  return std::make_unique<WatchedBatch>(next_.newBatch());
}

void CsvWatch::take(Batch& batch) {
  // The cast holds only for batches made by newBatch() above.
  WatchedBatch& watched = static_cast<WatchedBatch&>(batch);
  for (const std::string& line : watched.firstLines) look(line.data(), line.data() + line.size());
  // Emptied so that a batch filled and taken again does not have its old lines counted twice.
  watched.firstLines.clear();
  next_.take(watched.inner());
}

}  // namespace morvanta_pso::internal
