#include "threads/streamed_array.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta_pso::internal {

namespace {

// Streamed bytes are those copied, whatever the places' alignment and the
// length's ends, and none beside them is written.
TEST(StreamBytes, CopiesExactlyTheBytesAskedAtAnyAlignment) {
  std::vector<unsigned char> from(300), to(340);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
  for (std::size_t outAt : {0, 1, 8, 15, 16, 17}) {
    for (std::size_t inAt : {0, 3, 16}) {
      for (std::size_t bytes : {0, 1, 15, 16, 17, 31, 64, 100, 255}) {
        std::memset(to.data(), 0xee, to.size());
        streamBytes(to.data() + outAt, from.data() + inAt, bytes);
        for (std::size_t i = 0; i < to.size(); ++i) {
          const bool copied = i >= outAt && i < outAt + bytes;
          ASSERT_EQ(to[i], copied ? from[inAt + i - outAt] : 0xee)
              << "to +" << outAt << ", from +" << inAt << ", " << bytes << " bytes, at " << i;
        }
      }
    }
  }
}

// An array streamed again, or copied, holds the new list only, longer or
// shorter.
TEST(StreamedArray, HoldsTheLastListStreamed) {
  struct Pair {
    std::uint32_t a;
    double b;
  };
  StreamedArray<Pair> array;
  EXPECT_TRUE(array.empty());
  for (std::size_t n : {5, 1000, 3, 0, 64}) {
    std::vector<Pair> list;
    for (std::size_t i = 0; i < n; ++i) {
      list.push_back({static_cast<std::uint32_t>(n + i), 0.5 * i});
    }
    array.streamFrom(list, n % 2 == 0);
    ASSERT_EQ(array.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(array[i].a, n + i);
      ASSERT_EQ(array[i].b, 0.5 * i);
    }
  }
}

}  // namespace

}  // namespace morvanta_pso::internal
