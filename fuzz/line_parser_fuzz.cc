// Fuzzes the fast line parse against formatted stream extraction: any line
// that the two read differently, by outcome or by a single bit of a value,
// aborts. Each input is one line, tried both alone and inside a text where
// a newline ends it, as the file reader parses it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "read/plain_reader.h"
#include "read/line_parser.h"

using namespace morvanta_pso;
using namespace morvanta_pso::internal;

namespace {

bool same(bool okA, Point a, bool okB, Point b) {
  if (okA != okB) return false;
  return !okA || (std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0);
}

[[noreturn]] void differ(const char* what, bool okA, Point a, bool okB, Point b) {
  std::fprintf(stderr, "%s: stream %d (%a, %a), fast %d (%a, %a)\n", what, okA, a.x, a.y, okB, b.x, b.y);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  Point stream{0, 0};
  const bool streamOk = parsePlainLine(line, stream);

  Point fast{0, 0};
  const bool fastOk = parsePointLine(line.data(), line.data() + line.size(), fast);
  if (!same(streamOk, stream, fastOk, fast)) differ("alone", streamOk, stream, fastOk, fast);

  // Inside a text, up to the first newline; what follows must not count.
  const std::size_t newline = line.find('\n');
  const std::string firstLine = line.substr(0, newline);
  Point first{0, 0};
  const bool firstOk = parsePlainLine(firstLine, first);
  const std::string text = line + "\n9 9\n";
  const char* p = text.data();
  Point inText{0, 0};
  const bool inTextOk = parseLeadingPoint(p, text.data() + text.size(), inText);
  if (!same(firstOk, first, inTextOk, inText)) differ("in a text", firstOk, first, inTextOk, inText);
  if (p < text.data() || p > text.data() + firstLine.size()) {
    std::fprintf(stderr, "the parse stopped outside its line\n");
    std::abort();
  }
  return 0;
}
