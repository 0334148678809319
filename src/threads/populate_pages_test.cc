#include "threads/populate_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "threads/thread_pool.h"

namespace morvanta_pso::internal {

namespace {

constexpr std::uintptr_t page = 4096;
constexpr std::uintptr_t huge = hugePageBytes;

constexpr std::uintptr_t small = smallPagesSliceBytes;

// The slices cover the range's pages, each once and in order, each but the
// last ending on an edge, and there are no more than asked.
TEST(PopulateSlices, CoverTheRangeEndingOnEdges) {
  const struct {
    std::uintptr_t begin, end, edge;
    int parts;
  } cases[] = {
      {10 * huge, 10 * huge + 1, huge, 4},      // a byte
      {10 * huge + 5, 12 * huge - 7, huge, 1},  // one slice, widened to pages
      {10 * huge + 3 * page + 9, 30 * huge + 100, huge, 4},
      {10 * huge, 30 * huge, huge, 60},               // more parts than huge pages
      {10 * huge - page, 10 * huge + page, huge, 8},  // across one edge
      {7 * huge + 1, 7 * huge + 1000 * huge + 1, huge, 7},
      {3 * huge + 5 * page + 1, 4 * huge + 7, small, 60},  // small pages, a huge page's room
      {3 * huge + 5 * page, 3 * huge + 6 * page, small, 60},
      {page, 3 * page, page, 2},
  };
  for (const auto& c : cases) {
    const std::vector<AddressRange> slices = populateSlices(c.begin, c.end, page, c.edge, c.parts);
    ASSERT_FALSE(slices.empty());
    EXPECT_LE(slices.size(), static_cast<std::size_t>(c.parts)) << c.begin << ".." << c.end;
    EXPECT_EQ(slices.front().begin, c.begin & ~(page - 1));
    EXPECT_EQ(slices.back().end, (c.end + page - 1) & ~(page - 1));
    for (std::size_t i = 0; i < slices.size(); ++i) {
      EXPECT_LT(slices[i].begin, slices[i].end);
      if (i + 1 < slices.size()) {
        EXPECT_EQ(slices[i].end, slices[i + 1].begin);
        EXPECT_EQ(slices[i].end % c.edge, 0u)
            << "slice " << i << " of " << c.begin << ".." << c.end;
      }
    }
  }
  EXPECT_TRUE(populateSlices(5 * huge, 5 * huge, page, huge, 4).empty());
  // A huge page's room in small pages goes to many threads.
  EXPECT_EQ(populateSlices(4 * huge, 5 * huge, page, small, 60).size(), huge / small);
}

// Faulting memory in leaves what it holds as it was, the bytes written
// before and those never written alike.
TEST(PopulatePages, KeepsTheContents) {
  const std::size_t bytes = 9 * huge + 12345;
  std::vector<unsigned char> memory;
  memory.reserve(bytes);
  memory.resize(bytes / 3, 0x5a);
  ThreadPool pool(4);
  populatePages(pool, memory.data(), bytes);
  for (std::size_t i = 0; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0x5a) << i;
  memory.resize(bytes, 0x33);
  populatePages(pool, memory.data() + 1, bytes - 1, small);
  for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(memory[i], i < bytes / 3 ? 0x5a : 0x33) << i;
}

}  // namespace

}  // namespace morvanta_pso::internal
