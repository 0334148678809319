#include "threads/populate_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "threads/pool_items.h"
#include "threads/thread_pool.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace morvanta_pso::internal {

namespace {

// A few slices a thread, so that one slowed by other work holds up little.
constexpr int slicesPerThread = 4;

// A range of one huge page or two is faulted in by whichever thread
// writes it first, as fast as threads would share it.
constexpr std::size_t leastBytesToShare = 2 * hugePageBytes + 1;

// Cleared once the system has said it cannot populate: an older kernel.
std::atomic<bool> populateWorks{true};

void populate(const AddressRange& r) {
  if (!populateWorks.load(std::memory_order_relaxed)) return;
  if (madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_POPULATE_WRITE) != 0 &&
      errno == EINVAL) {
    populateWorks.store(false, std::memory_order_relaxed);
  }
}

}  // namespace

std::vector<AddressRange> populateSlices(std::uintptr_t begin, std::uintptr_t end,
                                         std::uintptr_t pageBytes, int parts) {
  std::vector<AddressRange> slices;
  if (end <= begin) return slices;
  begin &= ~(pageBytes - 1);
  end = (end + pageBytes - 1) & ~(pageBytes - 1);
  const std::uintptr_t firstHuge = begin & ~(hugePageBytes - 1);
  const std::uintptr_t hugePages = (end - firstHuge + hugePageBytes - 1) / hugePageBytes;
  const std::uintptr_t wanted = static_cast<std::uintptr_t>(std::max(parts, 1));
  const std::uintptr_t step = (hugePages + wanted - 1) / wanted * hugePageBytes;
  for (std::uintptr_t from = begin; from < end;) {
    const std::uintptr_t to = std::min(end, (from & ~(hugePageBytes - 1)) + step);
    slices.push_back({from, to});
    from = to;
  }
  return slices;
}

void populatePages(ThreadPool& pool, void* begin, std::size_t bytes) {
  if (!populateWorks.load(std::memory_order_relaxed)) return;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin);
  const long page = sysconf(_SC_PAGESIZE);
  const std::uintptr_t pageBytes = page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
  if (pool.size() == 1 || bytes < leastBytesToShare) return;
  const std::vector<AddressRange> slices =
      populateSlices(from, from + bytes, pageBytes, pool.size() * slicesPerThread);
  runPoolItems(pool, slices.size(), [&](std::size_t j) { populate(slices[j]); });
}

}  // namespace morvanta_pso::internal
