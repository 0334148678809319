/*
 * Builds the inputs that the library tests share and compares the crosses they get. The junk and
 * empty files are written on each call, and the list of data files puts them after the two bundled
 * ones, so its order is fixed. The comparison goes by bits, field by field, and a mismatch does
 * not end the calling test.
 */
#include "library_files.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_util.h"

namespace morvanta_pso::internal {

namespace {

const std::string dataDir = MORVANTA_TEST_DATA;
const std::string examplesDir = MORVANTA_EXAMPLES;

}  // namespace

std::string junkFile() {
  const std::string path = scratchPath("junk.dat");
  std::string text = readFile(dataDir + "/cross.dat").substr(0, 4000);
  // The cut at 4000 bytes can fall inside a line, so what follows the last newline goes; it would
  // otherwise run into the comment line added next.
  text = text.substr(0, text.rfind('\n') + 1);
  text += "# a comment\n\n1,2\nSkipped line 7\n150 90\r\n" + std::string(100000, 'x') + "\n1e999 3\n";
  writeFile(path, text);
  return path;
}

std::string emptyFile() {
  const std::string path = scratchPath("empty.dat");
  writeFile(path, "");
  return path;
}

std::vector<std::string> dataFiles() {
  return {dataDir + "/cross.dat", examplesDir + "/noisy.dat", junkFile(), emptyFile()};
}

// -3155760000 is below what 32 bits can hold.
const long long seconds[7] = {0,          1,          -1,
                             1767225600, -3155760000LL, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()};

void expectSameCross(const Cross& got, const Cross& want, const std::string& what) {
  EXPECT_TRUE(sameBits(got.x, want.x)) << what << ": x " << got.x << " vs " << want.x;
  EXPECT_TRUE(sameBits(got.y, want.y)) << what << ": y " << got.y << " vs " << want.y;
  EXPECT_TRUE(sameBits(got.angle, want.angle)) << what << ": angle " << got.angle << " vs " << want.angle;
  EXPECT_TRUE(sameBits(got.fitness, want.fitness)) << what << ": fitness " << got.fitness << " vs " << want.fitness;
}


}  // namespace morvanta_pso::internal
