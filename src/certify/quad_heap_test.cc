#include "certify/quad_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

namespace morvanta_pso::internal::certify {

namespace {

struct Item {
  int priority;  // few values: many ties, broken by the id
  std::uint32_t id;
};
bool before(const Item& a, const Item& b) {
  return a.priority < b.priority || (a.priority == b.priority && a.id < b.id);
}
struct After {
  bool operator()(const Item& a, const Item& b) const { return before(b, a); }
};

// Pushes and pops in any mix, and a heap made anew after items are taken
// out of its middle, give the items in the order a binary heap gives.
TEST(QuadHeap, ItemsComeOutInOrderAsFromABinaryHeap) {
  std::mt19937 random(7);
  for (int sizes : {1, 5, 17, 300}) {
    std::vector<Item> heap;
    std::priority_queue<Item, std::vector<Item>, After> binary;
    std::uint32_t id = 0;
    for (int step = 0; step < 4000; ++step) {
      const bool push = binary.empty() ||
                        static_cast<int>(random() % (2 * sizes)) >= static_cast<int>(binary.size());
      if (push) {
        const Item item{static_cast<int>(random() % 9), id++};
        quadPush(heap, item, before);
        binary.push(item);
      } else {
        const Item got = quadPop(heap, before);
        ASSERT_EQ(got.id, binary.top().id) << "step " << step;
        binary.pop();
      }
      ASSERT_EQ(heap.size(), binary.size());
    }
    // Every third item out, the rest made a heap again.
    std::vector<Item> rest;
    while (!binary.empty()) {
      if (binary.top().id % 3 != 0) rest.push_back(binary.top());
      binary.pop();
    }
    heap.erase(
        std::remove_if(heap.begin(), heap.end(), [](const Item& i) { return i.id % 3 == 0; }),
        heap.end());
    quadMake(heap, before);
    for (const Item& expected : rest) ASSERT_EQ(quadPop(heap, before).id, expected.id);
    EXPECT_TRUE(heap.empty());
  }
}

}  // namespace

}  // namespace morvanta_pso::internal::certify
