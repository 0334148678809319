/*
 * Searches the files side by side and writes their records in the order of the command line. Each
 * file's record is worked out without a lock; then, under one, it is stored, and the unbroken run
 * of finished records from the first unwritten one goes out. An error in reading or searching a
 * file becomes that record's text, so the other files go on. Flags gathered as the records are
 * written decide the exit status.
 */
#include "cli/file_records.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "cli/records.h"
#include "read/csv_hint.h"
#include "read/data_file.h"
#include "read/skipped_lines.h"
#include "threads/cpu_count.h"
#include "threads/each_index.h"

namespace morvanta_pso::cli {

namespace {

// Counts the lines that hold no point; a record says how many.
class SkippedLineCount : public internal::SkippedLineSink {
 public:
  void skipped(const char*, const char*) override { ++count; }
  std::size_t count = 0;
};

FileRecord recordOf(const std::string& path, std::int64_t second, const SearchOptions& search) {
  FileRecord record;
  record.path = path;
  try {
    SkippedLineCount count;
    internal::CsvWatch skipped(count);
    const internal::PointSet points = path == "-" ? internal::readStandardInput(skipped)
                                                  : internal::readDataFile(path, skipped);
    record.skipped = count.count;
    record.result = findCross(points, second, search);
    record.warnings = warningsText(record.result, search.minInlierShare);
    if (points.empty() && skipped.sawCsv()) record.warnings += std::string(": ") + internal::csvHint;
    // Set last, so that a throw from the reading, the search or the warnings skips it; the writer
    // counts a record without it as failed.
    record.found = true;
  } catch (const DataFileError& e) {
    // The program's own message, with the reason where it has none.
    record.error = e.what();
    const std::string reason = internal::errorText(e.errorNumber());
    // An error number of 0 adds nothing, and a message that already holds ": " is taken to give
    // its reason.
    if (e.errorNumber() != 0 && record.error.find(": ") == std::string::npos) {
      record.error += ": " + reason;
    }
  } catch (const std::exception& e) {
    record.error = e.what();
  }
  return record;
}

}  // namespace

int writeFileRecords(const ProgramOptions& options, std::int64_t second, std::ostream& out) {
  const RecordFormat format =
      options.format == ProgramOptions::Format::json ? RecordFormat::json : RecordFormat::tsv;
  const std::size_t count = options.paths.size();
  const int threads = options.search.threads > 0 ? options.search.threads : internal::usableCpus();
  const int together =
      static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1))));
  SearchOptions each = options.search;
  // The threads are shared out evenly, rounded down: 8 threads and 3 files give 3 searches of 2
  // threads each. The inner max keeps an empty list of files from dividing by 0.
  each.threads = std::max(1, threads / std::max(together, 1));
  each.progress = nullptr;
  const std::int64_t seed = options.seeded ? options.seed : second;

  // Each record goes out as soon as those before it have: a pipeline sees
  // the first files' records while the last are searched.
  std::vector<FileRecord> records(count);
  std::vector<char> done(count, 0);
  std::size_t written = 0;
  bool failed = false;
  bool warned = false;
  std::mutex writing;
  writeRecordHeader(out, format);
  const internal::IndexFailure failure =
      internal::runEachIndex(count, together, [&](std::size_t i) {
        FileRecord record = recordOf(options.paths[i], seed, each);
        const std::lock_guard<std::mutex> lock(writing);
        records[i] = std::move(record);
        done[i] = 1;
        // If file 2 finishes first, nothing is written; file 0 then writes itself alone, and file
        // 1 writes 1 and 2.
        for (; written < count && done[written] != 0; ++written) {
          FileRecord& r = records[written];
          writeRecord(out, format, r);
          failed |= !r.found;
          warned |= r.found && r.result.warnings != 0;
          r = FileRecord();  // its room back
        }
        out.flush();
      });
  if (failure.failure) std::rethrow_exception(failure.failure);
  // A failed file outranks a --strict warning when both occur.
  if (failed) return 1;
  return options.strict && warned ? 3 : 0;
}

}  // namespace morvanta_pso::cli
