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

// Huge pages are 2 MiB: a slice that ends on such a boundary leaves each
// huge page to one thread.
constexpr std::uintptr_t hugePageBytes = std::uintptr_t{2} << 20;

// [begin, end) widened to whole pages of `pageBytes` and cut, in order, into
// slices that end on huge-page boundaries (the last at the range's end),
// each of one or a few huge pages, about `parts` in all. Empty for an empty
// range.
std::vector<AddressRange> populateSlices(std::uintptr_t begin, std::uintptr_t end,
                                         std::uintptr_t pageBytes, int parts);

// Faults in the pages of [begin, begin + bytes) on every thread of `pool`,
// a slice at a time, where the system can be asked to (MADV_POPULATE_WRITE).
// The contents stay as they are, so the memory may be in use; on one
// thread, for a range of a huge page or two, or where the system refuses,
// nothing is done: the first writes fault the pages in as they would have.
void populatePages(ThreadPool& pool, void* begin, std::size_t bytes);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POPULATE_PAGES_H_
