// The version the 1.0 header belongs to, for the test that programs built
// against it still run with this library.
#ifndef MORVANTA_PSO_VERSION_H_
#define MORVANTA_PSO_VERSION_H_

#define MORVANTA_PSO_VERSION_MAJOR 1
#define MORVANTA_PSO_VERSION_MINOR 0
#define MORVANTA_PSO_VERSION_PATCH 0
#define MORVANTA_PSO_VERSION "1.0.0"

#endif  // MORVANTA_PSO_VERSION_H_
