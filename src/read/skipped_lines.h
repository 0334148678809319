// Where a reader sends the lines that hold no point: the program writes a
// report of each (skipped_line_reports.h), the library keeps their texts.
#ifndef MORVANTA_SKIPPED_LINES_H_
#define MORVANTA_SKIPPED_LINES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvanta_pso::internal {

class SkippedLineSink {
 public:
  // The skipped lines of one stretch of a file, gathered on a thread of its
  // own while other threads gather the stretches beside it, and handed to
  // the sink afterwards, in file order, by take().
  class Batch {
   public:
    virtual ~Batch() = default;
    // As SkippedLineSink::skipped; the bytes stay where they are until the
    // batch is taken.
    virtual void skipped(const char* begin, const char* end) = 0;
  };

  virtual ~SkippedLineSink() = default;

  // A line that holds no point, without its newline; lines come in file
  // order. The bytes are the reader's and last only for the call.
  virtual void skipped(const char* begin, const char* end) = 0;

  // The reader is about to read, which may wait for input, or to return or
  // throw: whatever the sink holds back goes out now.
  virtual void flush() {}

  // An empty batch for this sink. By default it keeps where its lines are,
  // and take() hands them to skipped() one by one.
  virtual std::unique_ptr<Batch> newBatch();

  // The lines of a batch that this sink made, after every line handed over
  // before them; leaves the batch empty. A sink that makes batches of its
  // own takes them too.
  virtual void take(Batch& batch);
};

// The library's sink: the texts of the skipped lines, in file order.
class SkippedLineList : public SkippedLineSink {
 public:
  explicit SkippedLineList(std::vector<std::string>& lines) : lines_(lines) {}
  void skipped(const char* begin, const char* end) override { lines_.emplace_back(begin, end); }

 private:
  std::vector<std::string>& lines_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SKIPPED_LINES_H_
