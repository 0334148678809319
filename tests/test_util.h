// Helpers the tests share: comparing doubles to the bit, strings and where
// they differ, and the bytes a whole run of the program must write.
#ifndef MORVANTA_TESTS_TEST_UTIL_H_
#define MORVANTA_TESTS_TEST_UTIL_H_

#include <ostream>
#include <string>

#include "model/cross_model.h"
#include "run_binary.h"

namespace morvanta_pso::internal {

// Whether a and b are the same double to the last bit: -0 is not 0.
bool sameBits(double a, double b);

bool endsWith(const std::string& s, const std::string& tail);

// The last line of `s`, its newline included; all of `s` when it has one line.
std::string lastLine(const std::string& s);

// `s` with every byte outside printable ASCII written as \xNN.
std::string visible(const std::string& s);

// Where `got` first parts from `want`, with a little of each around it (in
// visible form): for texts too long to print whole. Empty when they are equal.
std::string firstDifference(const std::string& got, const std::string& want);

// The plain search of the program, one cross at a time over the plain
// fitness loop, seeded from the clock's `second` as the program seeds.
Cross plainSearchAt(PointSpan points, long long second, std::ostream& progress);

// What a run seeded from the clock's `second` must write for a file that
// holds `points` and reports the bad lines `skipped`: the program's steps
// (seed, search with the plain fitness loop, summary, arms) through the
// library, status 0.
RunResult expectedRun(PointSpan points, const std::string& skipped, long long second);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_TESTS_TEST_UTIL_H_
