// One record a data file, for scripts: the cross found and what tells
// whether to trust it, or the file's error, as a tab-separated line or a
// JSON object on a line of its own. Numbers are written in full: the
// shortest decimal that reads back to the same double.
#ifndef MORVANTA_CLI_RECORDS_H_
#define MORVANTA_CLI_RECORDS_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_pso::cli {

enum class RecordFormat { tsv, json };

// What one file came to.
struct FileRecord {
  std::string path;
  bool found = false;  // false: `error` says why there is no result
  std::string error;
  SearchResult result;
  std::size_t skipped = 0;  // lines that hold no point
  std::string warnings;     // warningsText of the result, and the file's own
};

// The shortest decimal that reads back to `value` ("inf", "-inf", "nan"
// for those).
std::string fullNumber(double value);

// The header line of a table of records (tsv only; none for json).
void writeRecordHeader(std::ostream& out, RecordFormat format);

// One record, ending with its newline.
void writeRecord(std::ostream& out, RecordFormat format, const FileRecord& record);

}  // namespace morvanta_pso::cli

#endif  // MORVANTA_CLI_RECORDS_H_
