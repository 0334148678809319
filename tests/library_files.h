// The data files the library tests read, and comparing crosses to the bit.
#ifndef MORVANTA_TESTS_LIBRARY_FILES_H_
#define MORVANTA_TESTS_LIBRARY_FILES_H_

#include <string>
#include <vector>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_pso::internal {

// A file of points with the lines the reader skips: junk, a line that
// itself reads "Skipped line", a CRLF line end, and a line longer than the
// program's report batches, which it reports straight from the read buffer.
std::string junkFile();

std::string emptyFile();

// The bundled crosses, the junk file and the empty one.
std::vector<std::string> dataFiles();

// Seconds at the ends of time and between.
extern const long long seconds[7];

void expectSameCross(const Cross& got, const Cross& want, const std::string& what);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_TESTS_LIBRARY_FILES_H_
