// The program built from its plain parts: the getline reader and the
// one-candidate-at-a-time search over the literal fitness loop. Whole-run
// benchmarks measure the program against it.
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "driver.h"
#include "plain_reader.h"
#include "swarm.h"

namespace {

PointSet readPlain(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Can't read datafile " + path);
  return readPoints(in, std::cerr);
}

double searchPlain(ParamVector lower, ParamVector upper, ParamVector& best) {
  return swarmSearchWith(lower, upper, best, crossFitness, std::cerr);
}

}  // namespace

int main(int argc, char** argv) { return runProgramWith(argc, argv, readPlain, searchPlain); }
