// The bytes of a file as they are read: a buffer that grows without
// copying, the read() and pread() loops that fill it, and where its
// complete lines end.
#ifndef MORVANTA_READ_BUFFER_H_
#define MORVANTA_READ_BUFFER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace morvanta_pso::internal {

// The read buffer, in pages of its own. It grows by moving its pages
// (mremap), never by copying them, so a long line never needs a second copy
// of itself; a doubling heap buffer held both copies for a moment, which made
// a 300 MB line need over 1.4 GB of address space. Throws std::bad_alloc
// when there is no room.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t bytes);
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer();

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void growTo(std::size_t bytes);

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// What is left to read of a file: known for a regular file while it holds
// no more than fstat said it did; not for anything else, nor for a file
// that has grown past that size, which is then read on as a pipe is. Once
// the size is reached only a byte more is asked, to see the end.
struct Unread {
  bool known;
  std::uint64_t bytes;
};

// For a file that fstat found `statSize` bytes long (0 for no regular
// file), `bytesRead` of which are read.
Unread unreadOf(std::uint64_t statSize, std::uint64_t bytesRead);

// Makes room of at least `wanted` bytes to read into next, past the `used`
// bytes of an unfinished line at the front. A long line makes the buffer
// grow by half, not double, and a known size caps the growth at what the
// rest of the file can hold, and one byte more to see its end.
void makeRoom(ReadBuffer& buf, std::size_t used, std::size_t wanted, Unread unread);

// One read, retried when interrupted. Throws std::system_error (errno's
// code) when it fails; returns 0 at the end of the file.
std::size_t readSome(int fd, char* buf, std::size_t size);

// How a stretch of a file was read into memory.
struct Slice {
  std::size_t asked = 0;
  std::size_t got = 0;
  int error = 0;     // errno of the read that failed
  bool end = false;  // a read found the end of the file
};

// Reads buf[0, size) with reads of at most `readBytes`, from `offset` when
// it is not negative, else from where the file is; stops early at the end
// of the file or at the first read that fails.
Slice readSlice(int fd, char* buf, std::size_t size, std::size_t readBytes, off_t offset);

// Where the complete lines of text[0, size) end: the end of the text when
// `last`, else just past the last newline, or `text` when it has none.
// text[0, searchFrom) is known to hold no newline: searching a long
// unfinished line again after every small read would take time in the
// square of its length.
const char* completeLinesEnd(const char* text, std::size_t size, std::size_t searchFrom, bool last);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_READ_BUFFER_H_
