// Fresh memory faulted in by every thread of a pool at once, ahead of the
// one thread that will write it first.
#ifndef MORVANTA_POPULATE_PAGES_H_
#define MORVANTA_POPULATE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvanta_pso::internal {

class ThreadPool;

// A range of addresses, [begin, end).
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Where slices end: huge pages are 2 MiB, and a slice that ends on such an
// edge leaves each huge page to one thread; memory of small pages can be
// cut finer.
constexpr std::uintptr_t hugePageBytes = std::uintptr_t{2} << 20;
constexpr std::uintptr_t smallPagesSliceBytes = std::uintptr_t{64} << 10;

// [begin, end) widened to whole pages of `pageBytes` and cut, in order, into
// slices that end on multiples of `edgeBytes` (a power of two, a multiple
// of pageBytes; the last slice at the range's end), each of one or a few
// such units, at most `parts` in all. Empty for an empty range.
std::vector<AddressRange> populateSlices(std::uintptr_t begin, std::uintptr_t end,
                                         std::uintptr_t pageBytes, std::uintptr_t edgeBytes,
                                         int parts);

// Faults in the pages of [begin, begin + bytes) on every thread of `pool`,
// a slice at a time, the slices ending on multiples of `edgeBytes` (a power
// of two), where the system can be asked to (MADV_POPULATE_WRITE). The
// contents stay as they are, so the memory may be in use. On one thread,
// for a small range, or where the system refuses, nothing is done: the
// first writes fault the pages in as they would have.
void populatePages(ThreadPool& pool, void* begin, std::size_t bytes,
                   std::uintptr_t edgeBytes = hugePageBytes);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POPULATE_PAGES_H_
