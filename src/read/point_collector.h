// Where the points of a file go as they are parsed, in file order.
#ifndef MORVANTA_POINT_COLLECTOR_H_
#define MORVANTA_POINT_COLLECTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/cross_model.h"

namespace morvanta_pso::internal {

// Once the first part of a regular file is read, its size predicts how
// many points the rest holds; the set is reserved for them and filled in
// place, so each point's memory is written once. Points past the
// prediction, and all points of a pipe, go into slabs of a fixed size,
// which never copy what they hold while growing (a doubling vector copies
// at every growth and for a moment holds both copies); the slabs are
// appended to the set at the end. Throws std::bad_alloc when memory runs
// out.
class PointCollector {
 public:
  static constexpr std::size_t slabPoints = std::size_t{1} << 16;  // 1 MiB

  void add(Point p) {
    if (points_.size() != points_.capacity()) {
      points_.push_back(p);
      return;
    }
    if (next_ == slabEnd_) newSlab();
    *next_++ = p;
  }
  void add(const Point* p, std::size_t n);

  // Reserves room for the points that the rest of a file of `fileSize`
  // bytes should hold, going by the `readBytes` read so far, whose points
  // are those collected and `pending` more still to be added. The room is
  // only a guess: when it cannot be had the points go on into slabs.
  void reserveForTheRest(std::uint64_t fileSize, std::uint64_t readBytes, std::size_t pending);

  // The room reserved past the points held, which the next points fill.
  Point* spareRoom() { return points_.data() + points_.size(); }
  std::size_t spareCount() const { return points_.capacity() - points_.size(); }
  // Whether that room was asked to be of huge pages.
  bool spareOnHugePages() const { return hugePages_; }

  // All the points, in order; the collector is left empty.
  PointSet take();

 private:
  void newSlab();
  std::size_t pointsInSlabs() const;
  // Moves the slabs' points to the end of the set, with room for `more`
  // points after them, releasing each slab once it is copied.
  void moveSlabsIntoSet(std::size_t more);

  PointSet points_;  // filled while it has room
  bool hugePages_ = false;
  std::vector<std::unique_ptr<Point[]>> slabs_;
  Point* next_ = nullptr;  // the free place in the last slab
  Point* slabEnd_ = nullptr;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POINT_COLLECTOR_H_
