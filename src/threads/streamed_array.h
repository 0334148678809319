// An array that one thread fills for others to read. Filling it in place
// would cost the writer a round trip to the other CPUs for each cache line
// they read last time (a virtual machine's CPUs are slow to give lines up);
// the writer fills a list of its own instead, where its lines stay in its
// caches, and streams it here past its caches in one go. Streamed stores
// are not ordered with the others: once the last array is streamed, the
// writer calls fenceStreamed() before it publishes them.
#ifndef MORVANTA_STREAMED_ARRAY_H_
#define MORVANTA_STREAMED_ARRAY_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace morvanta_pso::internal {

// Copies `bytes` bytes as a `memcpy` would, with stores that bypass this
// CPU's caches where it has them. The thread itself reads them back as any.
void streamBytes(void* to, const void* from, std::size_t bytes);
// Orders the streamed stores before the stores that follow, so that a
// release store after it publishes them (one fence for many arrays: each
// waits for the stores before it to reach the other CPUs).
void fenceStreamed();

template <class T>
class StreamedArray {
  static_assert(std::is_trivially_copyable_v<T>, "streamed as bytes");

 public:
  // The room only grows: memory the readers' CPUs gave up once stays theirs
  // to give up, not the allocator's to hand out anew. Where the writer is
  // the only reader, `past` is false: a plain copy stays in its caches.
  void streamFrom(const std::vector<T>& from, bool past = true) {
    if (from.size() > room_) {
      items_.reset(new T[from.size()]);
      room_ = from.size();
    }
    const std::size_t bytes = from.size() * sizeof(T);
    if (past) {
      streamBytes(items_.get(), from.data(), bytes);
    } else if (bytes > 0) {
      std::memcpy(items_.get(), from.data(), bytes);
    }
    size_ = from.size();
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return items_[i]; }

 private:
  std::unique_ptr<T[]> items_;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_STREAMED_ARRAY_H_
