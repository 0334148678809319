// The version of the morvanta_pso library these headers belong to.
#ifndef MORVANTA_PSO_VERSION_H_
#define MORVANTA_PSO_VERSION_H_

#define MORVANTA_PSO_VERSION_MAJOR 1
#define MORVANTA_PSO_VERSION_MINOR 1
#define MORVANTA_PSO_VERSION_PATCH 0
#define MORVANTA_PSO_VERSION "1.1.0"

#endif  // MORVANTA_PSO_VERSION_H_
