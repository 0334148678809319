// A heap of four children to a node: half the levels of a binary heap, and
// a node's children on one or two cache lines, so that taking the first
// off a heap of many cells misses the caches half as often. `before(a, b)`
// is a strict order (a comes out first); the items come out in that order,
// as from any heap.
#ifndef MORVANTA_QUAD_HEAP_H_
#define MORVANTA_QUAD_HEAP_H_

#include <algorithm>
#include <cstddef>
#include <vector>

namespace morvanta_pso::internal::certify {

template <class T, class Before>
void quadSiftDown(std::vector<T>& heap, std::size_t i, Before before) {
  const std::size_t n = heap.size();
  const T item = heap[i];
  for (;;) {
    const std::size_t first = 4 * i + 1;
    if (first >= n) break;
    std::size_t next = first;
    const std::size_t end = std::min(first + 4, n);
    for (std::size_t k = first + 1; k < end; ++k) {
      if (before(heap[k], heap[next])) next = k;
    }
    if (!before(heap[next], item)) break;
    heap[i] = heap[next];
    i = next;
  }
  heap[i] = item;
}

template <class T, class Before>
void quadPush(std::vector<T>& heap, const T& item, Before before) {
  std::size_t i = heap.size();
  heap.push_back(item);
  while (i > 0) {
    const std::size_t up = (i - 1) / 4;
    if (!before(item, heap[up])) break;
    heap[i] = heap[up];
    i = up;
  }
  heap[i] = item;
}

// Takes the first item off a heap that is not empty.
template <class T, class Before>
T quadPop(std::vector<T>& heap, Before before) {
  const T first = heap.front();
  const T last = heap.back();
  heap.pop_back();
  if (!heap.empty()) {
    heap.front() = last;
    quadSiftDown(heap, 0, before);
  }
  return first;
}

// Makes a heap of items in any order.
template <class T, class Before>
void quadMake(std::vector<T>& heap, Before before) {
  if (heap.size() < 2) return;
  for (std::size_t i = (heap.size() - 2) / 4 + 1; i-- > 0;) quadSiftDown(heap, i, before);
}

}  // namespace morvanta_pso::internal::certify

#endif  // MORVANTA_QUAD_HEAP_H_
