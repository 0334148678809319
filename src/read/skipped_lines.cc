#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

namespace {

// Where the lines of a batch are, for a sink that takes them one by one.
class LineRanges : public SkippedLineSink::Batch {
 public:
  void skipped(const char* begin, const char* end) override { lines_.emplace_back(begin, end); }

  void handTo(SkippedLineSink& sink) {
    for (const std::pair<const char*, const char*>& line : lines_) sink.skipped(line.first, line.second);
    lines_.clear();
  }

 private:
  std::vector<std::pair<const char*, const char*>> lines_;
};

}  // namespace

std::unique_ptr<SkippedLineSink::Batch> SkippedLineSink::newBatch() {
  return std::make_unique<LineRanges>();
}

void SkippedLineSink::take(Batch& batch) { static_cast<LineRanges&>(batch).handTo(*this); }

}  // namespace morvanta_pso::internal
