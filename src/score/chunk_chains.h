// One long chunk of the file scored ahead of the sum before it, for threads
// that each take a chunk: every lane's sums from the bottoms of two binades,
// checked at the end of every leg of the chunk (a checkpoint), so that once
// the sum before the chunk is known, chunk_join.h gives each lane's sum
// after it, with the loop's bits, from a few of those checkpoints.
//
// Each lane has up to four chains. Two, from 2^e and the double above it,
// run over the chunk while its sum may still be in [2^e, 2^(e+1)): while
// the true sum stays there, the chain of its last bit tells what the terms
// add to it (ordered_sum.h). Two more start every leg afresh from the
// bottom of the binade above, or of a higher one where the sum is known to
// have reached it, and the double above it: once the sum has crossed into
// that binade, leg after leg is a shift there, whatever ties merged the
// long chains. A block of lanes runs the upper chains only over the legs
// where some lane's sum may already be past 2^(e+1) at the leg's start,
// and the long ones only while some lane's may still be below it, going by
// the guess and its spread: most legs are far from a crossing, and take
// two additions a term, not four. The binade e is picked so that the sum
// before the chunk, as guessed, is very likely in one of the two; a guess
// far off only costs legs added one by one, and where the chunks' own sums
// show it off, the lane is scored again.
#ifndef MORVANTA_CHUNK_CHAINS_H_
#define MORVANTA_CHUNK_CHAINS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "score/batch_lanes.h"
#include "score/passes.h"
#include "score/point_grid.h"

namespace morvanta_pso::internal {

// How the file is cut into chunks, and a chunk into legs of file points,
// each closed by a checkpoint. Chunk 0, summed from +0.0 by the plain pass
// (one addition a term where the others have four), is the longer.
struct ChunkLayout {
  std::size_t points = 0;
  std::size_t chunks = 0;
  std::size_t firstPoints = 0;
  std::size_t legPoints = 0;

  std::size_t begin(std::size_t c) const {
    if (c == 0) return 0;
    const std::size_t rest = points - firstPoints;
    return firstPoints + rest * (c - 1) / (chunks - 1);
  }
  std::size_t end(std::size_t c) const { return c + 1 == chunks ? points : begin(c + 1); }
  std::size_t legs(std::size_t c) const {
    return (end(c) - begin(c) + legPoints - 1) / legPoints;
  }
  bool operator==(const ChunkLayout& o) const {
    return points == o.points && chunks == o.chunks && firstPoints == o.firstPoints &&
           legPoints == o.legPoints;
  }
};

// The layout for that many points on that many threads: `perThread` chunks a
// thread (0: the default), legs of `legPoints` file points (0: the
// default), chunk 0 `firstShare` times as long as another (0: the default).
ChunkLayout chunkLayoutFor(std::size_t points, int threads, int perThread = 0,
                           std::size_t legPoints = 0, double firstShare = 0.0);

// The bottom 2^e of the lower binade of a lane's chains, from a guess at
// the sum before its chunk: the binade of the guess less a tenth, so that a
// true sum from a tenth below the guess to eight tenths above it starts in
// one of the two binades. 0 where the guess is no
// normal double a good way below the top binade: the chains then run from
// +0.0, which helps a true sum of +0.0 alone.
// `below` is how far below the guess the binade reaches: a tenth for a
// guess from the batch before, next to nothing for an estimate.
double chunkBinade(double guess, double below = 0.1);

// What a chunk holds once scored. at[(k * 5 + chain) * batchWidth + lane] is
// a lane's chain after leg k: chain 0 and 1 from low and the double
// above it, over legs 0..k; chain 2 and 3 from the bottom of an upper
// binade and the double above it, over leg k alone; and 4 is that
// bottom: 2 low, or the binade the guess puts the sum in at the leg's
// start, if higher. A chain its block did not run over a leg is a NaN
// there, which no shift holds to (chunk_join.h). Chunk 0 holds its sums
// from +0.0 instead.
struct ScoredChunk {
  std::size_t chunk = 0;
  std::size_t legs = 0;
  double low[batchWidth] = {};
  // Chunk 0: each lane's sum of the chunk from +0.0.
  double sums[batchWidth] = {};
  // What the chunk adds to each lane, as its chains tell, within a few
  // units: the chunk's own sum, for the estimates of the sums after it.
  double added[batchWidth] = {};
  long long inliers[batchWidth] = {};
  std::vector<double> at;

  double chain(std::size_t leg, int which, int lane) const {
    return at[(leg * 5 + static_cast<std::size_t>(which)) * batchWidth +
              static_cast<std::size_t>(lane)];
  }
};

// What a chunk is scored from: the batch's lanes [0, endLane), the points
// near them (active, the grid's cells near a candidate), and each lane's
// binade to start its chains in (chunkBinade); and, where there is one, a
// guess at the sum before the chunk and how far off it may be (spread),
// which tell each block of lanes which chains to run over each leg and
// where the upper ones start. Without a guess every block runs all four.
struct ChunkInput {
  const Point* points;
  const PointGrid* grid;
  const std::uint8_t* active;
  const Lanes* lanes;
  double radiusLimit;
  int endLane;
  const double* low;
  const double* guess;
  const double* spread;
  // What the chunk itself may add, by its sample; null where not known.
  const double* adds;
};

// Where a lane's sum may be at a leg's start: [guess - spread, guess +
// spread] moved on by what the chunk added before the leg.
struct LegReach {
  double least;
  double most;
};

// Which chains a block of lanes runs over a leg, given where each lane's
// sum may be at its start and each lane's low (0: chains from +0.0): the
// long ones while any lane may still be below 2 low (and never again once
// a leg went without them: they are kept over the whole chunk), the upper
// ones where any may be at 2 low or above. A lane from +0.0 runs the long
// chains only.
struct LegChains {
  bool lower;
  bool upper;
};
LegChains chainsForLeg(const LegReach* reach, const double* low, int lanes, bool lowerAlive);

// The bottom of the binade the upper chains of a lane start a leg in: 2
// low, or the binade of the least the sum may be, if higher.
double upperStart(double low, double least);

// The share of a chunk its sample takes: the first sampleShare-th of every
// leg, a run of the file that the memory reads as a whole, where every
// sixteenth point would read every cache line of the grid's cells.
constexpr std::size_t sampleShare = 16;

// Each lane's sum over a sample of chunk c, the points the grid leaves in
// of the first sixteenth of each leg, scaled to the chunk: a guess at what
// the whole chunk adds, for the chunks after it; and how far off that
// guess may be (spreads, about a standard error, from the inliers the
// sample holds). `picked` is room for the sample's points.
void sampleChunk(const ChunkInput& in, const ChunkLayout& layout, std::size_t c, double* sums,
                 double* spreads, std::vector<std::uint32_t>& picked);

// Scores chunk c of `layout` into `scored`, `picked` room for a leg's
// points.
void scoreChunk(const ChunkInput& in, const ChunkLayout& layout, std::size_t c,
                ScoredChunk& scored, std::vector<std::uint32_t>& picked);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CHUNK_CHAINS_H_
