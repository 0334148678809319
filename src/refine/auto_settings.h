// The score's settings estimated from the data: the inlier distance from
// the spread of the points across the lines of a cross found, the radius
// from their extent along them; first guesses from the points alone, for a
// run given no settings; and how well a cross explains its band, to choose
// among the settings the guesses come to. A caller iterates search ->
// estimate -> search until the settings stand still.
#ifndef MORVANTA_AUTO_SETTINGS_H_
#define MORVANTA_AUTO_SETTINGS_H_

#include <cstddef>
#include <vector>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// The estimate looks at the inliers of a band this many times wider and
// longer than the settings it was found with, so that settings too tight
// for the data grow towards it from one estimate to the next.
constexpr double estimateBandWidening = 2.0;
// The inlier distance is this many robust standard deviations of the
// points across their lines: the least that costs the least-squares refit
// nothing by cutting the tails off (at 3 its errors grow by 1-3%, at 5 they
// are those at 4), so the band takes in as little clutter as it can.
constexpr double distanceInSigmas = 4.0;
// The radius is this many times the 95% quantile of the inliers' distance
// from the centre along their lines: about 1.05 arm lengths for points
// spread evenly along the arms.
constexpr double radiusQuantile = 0.95;
constexpr double radiusOverQuantile = 1.1;
// Fewer inliers in the band than this and the settings are not estimated.
constexpr std::size_t minEstimateInliers = 8;

struct EstimatedTunables {
  // The estimate, or the settings used where it could not be made.
  Tunables tunables;
  bool estimated = false;
  // The robust standard deviation of the band's points across their
  // lines (1.4826 times their median absolute deviation), and the band's
  // finite inliers it came from (0 where the cross found is not finite).
  double sigma = 0.0;
  std::size_t inliers = 0;
};

// The settings the points suggest around `found`, the cross a search with
// `used` gave. Scale-free: points scaled or moved give settings scaled.
// The distance is never below the inliers' mean spacing along the arms
// (points on whole pixels, or exact ones, have no spread to measure), and
// the radius never below the distance; every value is positive and
// finite, or the settings used come back with estimated false.
EstimatedTunables estimateTunables(PointSpan points, const Cross& found, const Tunables& used);

// Settings to start from with no cross yet: the radius half the diagonal of
// the points' bounding box (an arm's length or more where the cross fills
// it), the distance a tenth of that (the defaults' proportion) or twice
// the points' median nearest-neighbour distance if that is more, at most
// half the radius. The defaults where the points have no extent or one is
// not finite.
Tunables firstTunables(PointSpan points);

// The first radii a run that takes its radius from the data starts from:
// half the diagonal divided by ladderStep, then by it again, at most
// ladderRungs of them and none below ladderFloorSpacings median
// nearest-neighbour distances. Half the diagonal itself fills a cluttered
// box with its band, and the estimate keeps a band that wide; from a radius
// near the arms' it comes to them, widening a band too narrow twice over in
// a round.
constexpr int ladderRungs = 3;
constexpr double ladderStep = 3.0;
constexpr double ladderFloorSpacings = 2.0;

// The rungs, the widest first, each distance a tenth of its radius (the
// defaults' proportion: the points' spacing is the background's where it
// is most of them); firstTunables alone where the points' box has no area
// or no rung is above the floor.
std::vector<Tunables> firstLadder(PointSpan points);

// The points' bounding box; false where a point is not finite or the box
// has no area.
bool boundsOf(PointSpan points, CentreBox& bounds);

// How the band of `tunables` around `found` explains the points against
// their mean density over `bounds`. Its area is that of its two strips,
// each 2r by 2d within the radius, that lies within the bounds (the square
// they share counted twice, as each arm's points fill it), counted on a
// grid of cells; q is its share of the bounds' area, and k of the n points
// lie in the band, p = k/n. All of it free of the scale.
constexpr int bandCellsAlong = 256;
constexpr int bandCellsAcross = 8;
struct BandMeasure {
  std::size_t inliers = 0;  // k
  // How many times denser than the points on average the band is, p/q:
  // free of the radius while it is within the arms and of where the cross
  // lies in the box; lower for a band wider or longer than the arms
  // (background) or one on a line of clutter (one strip of two filled).
  double contrast = 0.0;
  // The log-likelihood ratio of the band against the uniform background,
  // k log(p/q) + (n - k) log((1 - p)/(1 - q)): it grows with the points
  // the band takes in as well as with their concentration, so a band
  // shorter than the arms or narrower than their spread, which leaves
  // points out, scores lower where its contrast ties or wins. 0 for a band
  // no denser than the mean. The same bits on every CPU: its logarithms
  // are plainLog's.
  double evidence = 0.0;
};
// All zero where the cross is not finite.
BandMeasure measureBand(PointSpan points, const Cross& found, const Tunables& tunables,
                        const CentreBox& bounds);

// The natural logarithm of a positive finite `x` in plain IEEE operations,
// within a few units in the last place: the same bits wherever it runs, as
// the C library's need not be.
double plainLog(double x);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_AUTO_SETTINGS_H_
