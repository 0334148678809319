// The program's search: the swarm over the box, scoring each candidate cross
// against the process-wide point set with the exact batched fitness.
#ifndef MORVANTA_CROSS_SEARCH_H_
#define MORVANTA_CROSS_SEARCH_H_

#include "cross_model.h"

// Searches the box lower..upper for the cross that scores best against
// pointSet, with crossFitness's bits for every candidate, progress on
// stderr. Fills `best` and returns its fitness.
double swarmSearch(ParamVector lower, ParamVector upper, ParamVector& best);

#endif  // MORVANTA_CROSS_SEARCH_H_
