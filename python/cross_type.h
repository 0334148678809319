// The Python type Cross: a result of the library's search with the share of
// inliers its warnings were told against, its fields as Python reads them,
// its record and its pickles.
#ifndef MORVANTA_PYTHON_CROSS_TYPE_H_
#define MORVANTA_PYTHON_CROSS_TYPE_H_

#include <pybind11/pybind11.h>

#include "morvanta_pso/morvanta_pso.h"

namespace morvanta_python {

// A cross as the package gives it. The warnings' text needs the least share
// of inliers the search took, which the library's result does not hold.
struct FoundCross : morvanta_pso::SearchResult {
  double minInlierShare = 0.1;
};

inline FoundCross foundCross(const morvanta_pso::SearchResult& result, double minInlierShare) {
  FoundCross c;
  static_cast<morvanta_pso::SearchResult&>(c) = result;
  c.minInlierShare = minInlierShare;
  return c;
}

// Adds the type Cross to the module.
void defineCross(pybind11::module_& m);

}  // namespace morvanta_python

#endif  // MORVANTA_PYTHON_CROSS_TYPE_H_
