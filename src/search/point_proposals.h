// Candidate crosses drawn from the points themselves, as a sample of three
// near points proposes one: two on one arm give its line, a third off that
// line lies on the other arm, whose foot on the first line is the centre.
// Wherever a cross's points are, some samples fall on it, so the search
// starts there too, at an edge or corner of the box as anywhere.
#ifndef MORVANTA_POINT_PROPOSALS_H_
#define MORVANTA_POINT_PROPOSALS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// atan2(y, x) in plain double arithmetic of our own, to about 1e-8: a
// proposal's angle needs no more, and its bits then depend on no library.
double plainAtan2(double y, double x);

class NearPoints;

// Proposes crosses from the points near a box's centres.
class CrossProposer {
 public:
  CrossProposer(PointSpan points, const SearchBox& box, const Tunables& tunables);
  ~CrossProposer();
  CrossProposer(const CrossProposer&) = delete;
  CrossProposer& operator=(const CrossProposer&) = delete;

  // Up to `count` proposals (fewer where samples fail: no points near the
  // box, or none near each other), each a centre within the box's centres
  // and an angle on the ring of a quarter turn from box.lower[2]. Draws
  // from `random` only: the same points, box, tunables and state give the
  // same proposals.
  std::vector<ParamVector> propose(int count, std::uint64_t& random) const;

 private:
  SearchBox box_;
  Tunables tunables_;
  std::unique_ptr<NearPoints> near_;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_PROPOSALS_H_
