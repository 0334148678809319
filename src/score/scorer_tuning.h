// What tests and benchmarks may set in the way a batch is shared by threads;
// the defaults are the search's own. No setting changes a bit of a score.
#ifndef MORVANTA_SCORER_TUNING_H_
#define MORVANTA_SCORER_TUNING_H_

#include <cstddef>
#include <functional>

namespace morvanta_pso::internal {

// A step a thread of a shared batch is about to take.
struct ScorerStep {
  enum class Kind {
    scorePiece,  // score piece `item` of the file
    planPiece,   // plan piece `item`, once the sums before it are estimated
    joinLanes,   // add up group `item` of the lanes, piece by piece
    scoreBlock,  // score group `item` of the blocks of lanes over all the points
    scoreChunk,  // score chunk `item` of the file, the points shared a chunk a thread
    fixChunk,    // score chunk `item` again for the lanes whose guesses missed
    sampleChunk, // sample chunk `item`, for the guesses at the sums before the chunks
    finished,    // none: the batch's work is all done
  };
  Kind kind;
  std::size_t item;
  // The thread takes the step over from another that took it first and has
  // not finished it in time.
  bool takingOver;
};

// How threads share a batch's points: as the search sees fit, or in pieces
// planned from a frontier, or in long chunks joined at one barrier.
enum class PointSharing { automatic, pieces, chunks };

struct ScorerTuning {
  PointSharing sharing = PointSharing::automatic;
  // Chunks a thread, points of the file a chunk's leg covers, and how much
  // longer than another chunk 0 is, when the points go in chunks; 0 leaves
  // each to the scorer.
  int chunksPerThread = 0;
  std::size_t chunkLegPoints = 0;
  double firstChunkShare = 0.0;
  // Points of the file a piece covers; 0 leaves it to the number of points
  // and threads.
  std::size_t piecePoints = 0;
  // Scales every guess and estimate of the sum before a piece or a chunk. A wrong one
  // costs time, never bits; tests make them wrong on purpose.
  double estimateSkew = 1.0;
  // Called by a thread before each step it takes, and by the thread that
  // ends the batch's work: it may hold the thread back there, or throw to
  // fail the batch as a failure of that step would.
  std::function<void(const ScorerStep&)> beforeStep;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_SCORER_TUNING_H_
