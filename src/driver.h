// The command-line driver: reading the data file, writing the result, and
// turning every failure into a message and an exit status.
#ifndef MORVANTA_DRIVER_H_
#define MORVANTA_DRIVER_H_

#include <ostream>
#include <string>

#include "cross_model.h"

// The points of the file at `path`, reporting skipped lines on stderr.
// Throws std::runtime_error when the file cannot be opened or read.
PointSet readDataFile(const std::string& path);

// The summary line: centre x, centre y, angle in degrees with the degree
// sign, and the fitness, separated by tabs.
void writeSummary(std::ostream& out, const ParamVector& best, double fitness);

// The two arms of the cross: end, centre, end of the first arm, a blank line,
// then the two ends of the second arm.
void writeArms(std::ostream& out, const ParamVector& best);

// The whole program: seed, check the command line, read, search, report.
// Returns the exit status.
int runProgram(int argc, char** argv);

// The same with another reader and search, for builds that measure the
// program against its plain parts.
using DataReader = PointSet (*)(const std::string& path);
using BoxSearch = double (*)(ParamVector lower, ParamVector upper, ParamVector& best);
int runProgramWith(int argc, char** argv, DataReader read, BoxSearch search);

#endif  // MORVANTA_DRIVER_H_
