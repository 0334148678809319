// The command-line driver: reading the data file, writing the result, and
// turning every failure into a message and an exit status.
#ifndef MORVANTA_DRIVER_H_
#define MORVANTA_DRIVER_H_

#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cross_model.h"

// A data file that cannot be opened or read: the program's message, and the
// system's reason.
struct DataFileFailure : std::runtime_error {
  DataFileFailure(const std::string& message, int errorNumber)
      : std::runtime_error(message), errorNumber(errorNumber) {}
  int errorNumber;
};

// The points of the file at `path`, reporting skipped lines on stderr, or
// on `skipped`. Throws DataFileFailure when the file cannot be opened
// ("Can't read datafile <path>") or read ("...: <reason>").
PointSet readDataFile(const std::string& path);
PointSet readDataFile(const std::string& path, std::ostream& skipped);

// The box the program searches: centres from 0 to 300, angles from -0.2 to
// 1.6, which holds every cross once a quarter turn is taken off. Made on
// each call, so that nothing is allocated before the program can report a
// failure.
ParamVector searchLower();
ParamVector searchUpper();

// The angle in degrees, as the summary line prints it.
double angleInDegrees(double angle);

// The five points of the arms: the first arm's two ends with the centre
// between them, then the second arm's two ends.
std::array<Point, 5> armPoints(double x0, double y0, double angle);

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
