/*
 * Writes the outcome for one data file as one line, either tab-separated or a JSON object. The
 * tab-separated form has a fixed set of columns, named once by the header, and leaves a column
 * empty where it has no value. The JSON form names its fields in each record and leaves out those
 * that do not apply. Names and messages are escaped for the chosen form, so a line break inside
 * them cannot split a record.
 */
#include "cli/records.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace morvanta_pso::cli {

namespace {

// The switch has no default, so a compiler can warn when a status is added without a name here.
// The final return covers a value outside the enumeration.
const char* statusName(SearchStatus s) {
  switch (s) {
    case SearchStatus::finished: return "finished";
    case SearchStatus::proven: return "proven";
    case SearchStatus::timeLimit: return "time_limit";
    case SearchStatus::memoryLimit: return "memory_limit";
    case SearchStatus::resolutionLimit: return "resolution_limit";
  }
  return "unknown";
}

// A field of a tab-separated line: backslash, tab, newline and carriage
// return escaped, so that a name holding them keeps its line and column.
std::string tsvField(const std::string& text) {
  std::string out;
  // Doubling the backslash keeps the escapes reversible: a newline becomes \n, while a backslash
  // followed by the letter n becomes \\n.
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The length of the UTF-8 sequence at s[i], or 0 where none starts there.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and upset the
  // comparisons and shifts below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
  // A continuation byte (10) matches none and gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms and surrogates are not UTF-8.
  if (n == 2 && b < 0xC2) return 0;
  // After 0xE0 a second byte below 0xA0 encodes what fits in two bytes; after 0xED one from 0xA0
  // up encodes a surrogate.
  if (n == 3 && b == 0xE0 && byte(i + 1) < 0xA0) return 0;
  if (n == 3 && b == 0xED && byte(i + 1) >= 0xA0) return 0;
  // The upper limit is U+10FFFF, encoded F4 8F BF BF, so 0xF4 followed by 0x90 or more lies beyond
  // it.
  if (n == 4 && (b > 0xF4 || (b == 0xF0 && byte(i + 1) < 0x90) || (b == 0xF4 && byte(i + 1) >= 0x90))) {
    return 0;
  }
  return n;
}

// A JSON string. A file name need not be UTF-8: a byte that starts no UTF-8
// sequence is written as the code point of the same number (\u00XX), so the
// record stays valid JSON.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Room for the six characters of an escape and the terminating null.
  char hex[8];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out.append(text, i, n);
      // A whole sequence is copied at once, so its continuation bytes are not looked at again as
      // stray ones.
      i += n;
      continue;
    }
    ++i;
  }
  return out + "\"";
}

// A JSON number; JSON has none for infinities and NaN.
std::string jsonNumber(double value) { return std::isfinite(value) ? fullNumber(value) : "null"; }

}  // namespace

std::string fullNumber(double value) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

// The order of these 19 columns must match the order in which writeRecord fills them.
void writeRecordHeader(std::ostream& out, RecordFormat format) {
  if (format != RecordFormat::tsv) return;
  out << "file\tx\ty\tangle\tdegrees\tfitness\tinliers\tpoints\tskipped\tstatus\tupper_bound"
         "\tradius\tinlier_distance\tsigma\tx_error\ty_error\tangle_error\twarnings\terror\n";
}

void writeRecord(std::ostream& out, RecordFormat format, const FileRecord& f) {
  const SearchResult& r = f.result;
  // A search that merely finished claims no upper bound, so the field stays empty or is left out.
  const bool bound = f.found && r.status != SearchStatus::finished;
  if (format == RecordFormat::tsv) {
    out << tsvField(f.path);
    if (f.found) {
      out << '\t' << fullNumber(r.x) << '\t' << fullNumber(r.y) << '\t' << fullNumber(r.angle)
          << '\t' << fullNumber(angleInDegrees(r.angle)) << '\t' << fullNumber(r.fitness) << '\t'
          << r.inliers << '\t' << r.points << '\t' << f.skipped << '\t' << statusName(r.status)
          << '\t' << (bound ? fullNumber(r.upperBound) : "") << '\t' << fullNumber(r.radius)
          << '\t' << fullNumber(r.inlierDistance);
      if (r.refined) {
        out << '\t' << fullNumber(r.sigma) << '\t' << fullNumber(r.xError) << '\t'
            << fullNumber(r.yError) << '\t' << fullNumber(r.angleError);
      } else {
        // Four tabs stand for the four empty error columns and keep the warnings in place.
        out << "\t\t\t\t";
      }
      out << '\t' << tsvField(f.warnings) << '\t';
    } else {
      // The path is column 1, so 18 tabs put the error in column 19.
      out << std::string(18, '\t') << tsvField(f.error);
    }
    out << '\n';
    return;
  }
  out << "{\"file\": " << jsonString(f.path);
  if (f.found) {
    out << ", \"x\": " << jsonNumber(r.x) << ", \"y\": " << jsonNumber(r.y)
        << ", \"angle\": " << jsonNumber(r.angle)
        << ", \"degrees\": " << jsonNumber(angleInDegrees(r.angle))
        << ", \"fitness\": " << jsonNumber(r.fitness) << ", \"inliers\": " << r.inliers
        << ", \"points\": " << r.points << ", \"skipped\": " << f.skipped << ", \"status\": \""
        << statusName(r.status) << "\", \"seed\": " << r.seed
        << ", \"evaluations\": " << r.evaluations;
    if (bound) {
      out << ", \"upper_bound\": " << jsonNumber(r.upperBound) << ", \"cells\": " << r.cells
          << ", \"point_visits\": " << r.pointVisits;
    }
    out << ", \"radius\": " << jsonNumber(r.radius)
        << ", \"inlier_distance\": " << jsonNumber(r.inlierDistance);
    if (r.refined) {
      out << ", \"sigma\": " << jsonNumber(r.sigma) << ", \"x_error\": " << jsonNumber(r.xError)
          << ", \"y_error\": " << jsonNumber(r.yError)
          << ", \"angle_error\": " << jsonNumber(r.angleError) << ", \"covariance\": [";
      for (int i = 0; i < 3; ++i) {
        // The 3 by 3 matrix is written flat, row by row. Only the first element has i + j equal to
        // 0, so a comma precedes each of the other eight.
        for (int j = 0; j < 3; ++j) out << (i + j > 0 ? ", " : "") << jsonNumber(r.covariance[i][j]);
      }
      out << "]";
    }
    out << ", \"warnings\": " << (f.warnings.empty() ? "null" : jsonString(f.warnings));
  } else {
    out << ", \"error\": " << jsonString(f.error);
  }
  out << "}\n";
}

}  // namespace morvanta_pso::cli
