#include "read/point_collector.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace morvanta_pso::internal {

namespace {

// Asks for the room of a large set to be backed by huge pages where the
// system offers them on request: first writes then fault in 2 MiB at a
// time instead of 4 KiB, and the search's passes over the points miss the
// TLB less. Only a hint; the points are the same either way.
void adviseHugePages(const Point* begin, std::size_t count) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(begin + count) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The room from which huge pages pay.
constexpr std::size_t hugePagesFrom = std::size_t{8} << 20;

}  // namespace

void PointCollector::newSlab() {
  slabs_.emplace_back(new Point[slabPoints]);
  next_ = slabs_.back().get();
  slabEnd_ = next_ + slabPoints;
}

std::size_t PointCollector::pointsInSlabs() const {
  if (slabs_.empty()) return 0;
  return (slabs_.size() - 1) * slabPoints + static_cast<std::size_t>(next_ - slabs_.back().get());
}

void PointCollector::add(const Point* p, std::size_t n) {
  const std::size_t inSet = std::min(n, points_.capacity() - points_.size());
  points_.insert(points_.end(), p, p + inSet);
  for (p += inSet, n -= inSet; n != 0;) {
    if (next_ == slabEnd_) newSlab();
    const std::size_t k = std::min(n, static_cast<std::size_t>(slabEnd_ - next_));
    next_ = std::copy(p, p + k, next_);
    p += k;
    n -= k;
  }
}

void PointCollector::moveSlabsIntoSet(std::size_t more) {
  std::size_t inSlabs = pointsInSlabs();
  points_.reserve(points_.size() + inSlabs + more);
  for (std::unique_ptr<Point[]>& slab : slabs_) {
    const std::size_t n = std::min(inSlabs, slabPoints);
    points_.insert(points_.end(), slab.get(), slab.get() + n);
    inSlabs -= n;
    slab.reset();
  }
  slabs_.clear();
  next_ = nullptr;
  slabEnd_ = nullptr;
}

void PointCollector::reserveForTheRest(std::uint64_t fileSize, std::uint64_t readBytes,
                                       std::size_t pending) {
  if (readBytes >= fileSize) return;
  const std::uint64_t rest = fileSize - readBytes;
  const double seen = static_cast<double>(points_.size() + pointsInSlabs() + pending);
  double more = seen * static_cast<double>(rest) / static_cast<double>(readBytes);
  more += more / 32 + 64;  // lines vary in length
  // A point needs three bytes and a newline.
  more = std::min(more, static_cast<double>(rest / 4 + 1));
  try {
    moveSlabsIntoSet(pending + static_cast<std::size_t>(more));
  } catch (const std::bad_alloc&) {
    return;
  }
  // Below half a million points the small pages' entries fit the TLB, and
  // a huge page is zeroed by the one thread that faults it in: 2 MiB of
  // fresh memory took a couple of milliseconds, where its small pages are
  // faulted in by all the threads at once.
  hugePages_ = (points_.capacity() - points_.size()) * sizeof(Point) >= hugePagesFrom;
  if (hugePages_) adviseHugePages(points_.data() + points_.size(), points_.capacity() - points_.size());
}

PointSet PointCollector::take() {
  moveSlabsIntoSet(0);
  return std::move(points_);
}

}  // namespace morvanta_pso::internal
