#include "read/skipped_line_reports.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read/skipped_lines.h"

namespace morvanta_pso::internal {

namespace {

void skip(SkippedLineSink& sink, const std::string& line) { sink.skipped(line.data(), line.data() + line.size()); }

void skip(SkippedLineSink::Batch& batch, const std::string& line) {
  batch.skipped(line.data(), line.data() + line.size());
}

std::string report(const std::string& line) { return "Skipped line " + line + "\n"; }

// Short reports wait for flush(), or for a batch's worth; a long line goes
// out at once, after those held; a batch goes out when taken, after those
// held, its long lines in their places.
TEST(SkippedLineReports, ReportsGoOutWholeAndInOrderWhenTheReaderMovesOn) {
  const std::string longLine(SkippedLineReports::reportBatchBytes, 'x');
  std::ostringstream out;
  SkippedLineReports reports(out);

  skip(reports, "a");
  skip(reports, "");
  EXPECT_EQ(out.str(), "");
  reports.flush();
  EXPECT_EQ(out.str(), report("a") + report(""));

  skip(reports, "b");
  skip(reports, longLine);
  EXPECT_EQ(out.str(), report("a") + report("") + report("b") + report(longLine));

  out.str("");
  skip(reports, "c");
  const std::unique_ptr<SkippedLineSink::Batch> batch = reports.newBatch();
  const std::string lines[] = {"d", longLine + "y", "e\r"};
  for (const std::string& line : lines) skip(*batch, line);
  EXPECT_EQ(out.str(), "");
  reports.take(*batch);
  const std::string taken = report("c") + report(lines[0]) + report(lines[1]) + report(lines[2]);
  EXPECT_EQ(out.str(), taken);
  reports.take(*batch);  // taking leaves the batch empty
  reports.flush();
  EXPECT_EQ(out.str(), taken);
}

TEST(SkippedLineReports, HeldReportsGoOutOnceTheyFillABatch) {
  std::ostringstream out;
  SkippedLineReports reports(out);
  const std::string line(1000, 'j');
  std::string expected;
  while (expected.size() < SkippedLineReports::reportBatchBytes) {
    EXPECT_EQ(out.str(), "");
    skip(reports, line);
    expected += report(line);
  }
  EXPECT_EQ(out.str(), expected);
}

// The library's list takes batches through the sink's own batches: their
// lines after those given before, in order.
TEST(SkippedLineList, BatchesKeepTheirLinesInOrder) {
  std::vector<std::string> lines;
  SkippedLineList list(lines);
  skip(list, "first");
  const std::unique_ptr<SkippedLineSink::Batch> one = list.newBatch();
  const std::unique_ptr<SkippedLineSink::Batch> two = list.newBatch();
  // A batch's bytes stay where they are until it is taken.
  const std::string text[] = {std::string("a\0b", 3), "c", ""};
  skip(*one, text[0]);
  skip(*two, text[1]);
  skip(*one, text[2]);
  list.take(*one);
  list.take(*two);
  list.take(*one);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", text[0], text[2], text[1]}));
}

}  // namespace

}  // namespace morvanta_pso::internal
