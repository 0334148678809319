#include "threads/populate_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "threads/pool_items.h"
#include "threads/thread_pool.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace morvanta_pso::internal {

namespace {

// A few slices a thread, so that one slowed by other work holds up little.
constexpr int slicesPerThread = 4;

// A range under this, or under two of its slices' units, is faulted in by
// the thread that writes it first about as fast as threads would share it.
constexpr std::size_t leastBytesToShare = std::size_t{256} << 10;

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
                                         std::uintptr_t pageBytes, std::uintptr_t edgeBytes,
                                         int parts) {
  std::vector<AddressRange> slices;
  if (end <= begin) return slices;
  begin &= ~(pageBytes - 1);
  end = (end + pageBytes - 1) & ~(pageBytes - 1);
  const std::uintptr_t firstEdge = begin & ~(edgeBytes - 1);
  const std::uintptr_t units = (end - firstEdge + edgeBytes - 1) / edgeBytes;
  const std::uintptr_t wanted = static_cast<std::uintptr_t>(std::max(parts, 1));
  const std::uintptr_t step = (units + wanted - 1) / wanted * edgeBytes;
  for (std::uintptr_t from = begin; from < end;) {
    const std::uintptr_t to = std::min(end, (from & ~(edgeBytes - 1)) + step);
    slices.push_back({from, to});
    from = to;
  }
  return slices;
}

void populatePages(ThreadPool& pool, void* begin, std::size_t bytes, std::uintptr_t edgeBytes) {
  if (!populateWorks.load(std::memory_order_relaxed)) return;
  if (pool.size() == 1 || bytes < std::max<std::size_t>(leastBytesToShare, 2 * edgeBytes + 1))
    return;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin);
  const long page = sysconf(_SC_PAGESIZE);
  const std::uintptr_t pageBytes = page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
  std::vector<AddressRange> slices;
  try {
    slices = populateSlices(from, from + bytes, pageBytes, std::max(edgeBytes, pageBytes),
                            pool.size() * slicesPerThread);
  } catch (const std::bad_alloc&) {
    return;  // only a hint
  }
  runPoolItems(pool, slices.size(), [&](std::size_t j) { populate(slices[j]); });
}

}  // namespace morvanta_pso::internal
