// Finds the cross in a data file with the morvanta_pso library and prints it
// in full precision: centre x, centre y, angle in radians, fitness.
//   find_cross DATAFILE [SECOND]
// SECOND is the calendar second whose run of the program to repeat; without
// it, the current one.
#include <morvanta_pso/morvanta_pso.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: find_cross DATAFILE [SECOND]\n";
    return 2;
  }
  try {
    const morvanta_pso::PointFile file = morvanta_pso::readPoints(argv[1]);
    const std::int64_t second = argc == 3 ? std::strtoll(argv[2], nullptr, 10) : std::time(nullptr);
    const morvanta_pso::Cross cross = morvanta_pso::findCross(file.points, second);
    std::cout.precision(17);
    std::cout << cross.x << ' ' << cross.y << ' ' << cross.angle << ' ' << cross.fitness << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
