/*
 * Copies bytes with stores that go past the caches, and gives the fence that orders them before a
 * later publishing store.
 */
#include "threads/streamed_array.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvanta_pso::internal {

void streamBytes(void* to, const void* from, std::size_t bytes) {
  // An array never filled may pass null pointers here with a length of 0.
  if (bytes == 0) return;
#if defined(__SSE2__)
  char* out = static_cast<char*>(to);
  const char* in = static_cast<const char*>(from);
  // Streaming stores need 16-byte aligned places; the ends go the usual way.
  std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
  // A place 5 past a multiple of 16 gives a head of 11; a shorter copy ends with it.
  if (head > bytes) head = bytes;
  std::memcpy(out, in, head);
  out += head;
  in += head;
  bytes -= head;
  for (; bytes >= 16; bytes -= 16, out += 16, in += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  }
  std::memcpy(out, in, bytes);
#else
  std::memcpy(to, from, bytes);
#endif
}

void fenceStreamed() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace morvanta_pso::internal
