#include "read/skipped_line_reports.h"

#include <vector>

namespace morvanta_pso::internal {

namespace {

constexpr char prefix[] = "Skipped line ";
constexpr std::size_t prefixBytes = sizeof prefix - 1;

bool isLong(const char* begin, const char* end) {
  return static_cast<std::size_t>(end - begin) >= SkippedLineReports::reportBatchBytes;
}

void appendReport(std::string& text, const char* begin, const char* end) {
  // The room first: when it cannot be had, nothing of this report is in.
  text.reserve(text.size() + prefixBytes + static_cast<std::size_t>(end - begin) + 1);
  text.append(prefix, prefixBytes);
  text.append(begin, end);
  text.push_back('\n');
}

void writeLongReport(std::ostream& out, const char* begin, const char* end) {
  out.write(prefix, prefixBytes);
  out.write(begin, end - begin);
  out.put('\n');
}

// A report of a long line, written from the reader's bytes: it goes before
// the byte `at` of the batch's text.
struct LongReport {
  std::size_t at;
  const char* begin;
  const char* end;
};

// The reports of a stretch of the file, made on the thread that gathers it.
class ReportBatch : public SkippedLineSink::Batch {
 public:
  void skipped(const char* begin, const char* end) override {
    if (isLong(begin, end)) {
      longReports_.push_back({text_.size(), begin, end});
    } else {
      appendReport(text_, begin, end);
    }
  }

  void writeTo(std::ostream& out) {
    std::size_t from = 0;
    for (const LongReport& r : longReports_) {
      out.write(text_.data() + from, static_cast<std::streamsize>(r.at - from));
      writeLongReport(out, r.begin, r.end);
      from = r.at;
    }
    out.write(text_.data() + from, static_cast<std::streamsize>(text_.size() - from));
    text_.clear();
    longReports_.clear();
  }

  bool empty() const { return text_.empty() && longReports_.empty(); }

 private:
  std::string text_;  // whole reports only
  std::vector<LongReport> longReports_;
};

}  // namespace

void SkippedLineReports::skipped(const char* begin, const char* end) {
  if (isLong(begin, end)) {
    writeHeld();
    writeLongReport(out_, begin, end);
    out_.flush();
    return;
  }
  appendReport(held_, begin, end);
  if (held_.size() >= reportBatchBytes) writeHeld();
}

void SkippedLineReports::writeHeld() {
  if (held_.empty()) return;
  out_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
  out_.flush();
  held_.clear();
}

void SkippedLineReports::flush() {
  writeHeld();
  if (written_) out_.flush();
  written_ = false;
}

std::unique_ptr<SkippedLineSink::Batch> SkippedLineReports::newBatch() {
  return std::make_unique<ReportBatch>();
}

// A batch is written as it is, after what is held: it is whole reports
// already, so copying it into the held text would gain nothing.
void SkippedLineReports::take(Batch& batch) {
  ReportBatch& reports = static_cast<ReportBatch&>(batch);
  if (reports.empty()) return;
  writeHeld();
  reports.writeTo(out_);
  written_ = true;
}

}  // namespace morvanta_pso::internal
