/*
 * Holds file bytes in an anonymous page mapping and fills it through read loops that retry on
 * EINTR. The result of unreadOf feeds makeRoom, which may move the mapping, so a pointer taken
 * from data() earlier must be fetched again before the next read. readSome reports failure by
 * throwing, while readSlice records it in its result.
 */
#include "read/read_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace morvanta_pso::internal {

namespace {

std::size_t roundToPages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX - page) throw std::bad_alloc();
  // With 4096-byte pages, 0 and 1 both give 4096 and 4097 gives 8192; zero is raised to one
  // because mmap rejects an empty length.
  return (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
}

ssize_t readOnce(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t preadOnce(int fd, char* buf, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buf, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

ReadBuffer::ReadBuffer(std::size_t bytes) : capacity_(roundToPages(bytes)) {
  void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
}

ReadBuffer::~ReadBuffer() { munmap(data_, capacity_); }

void ReadBuffer::growTo(std::size_t bytes) {
  bytes = roundToPages(bytes);
  if (bytes <= capacity_) return;
  void* p = mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping in place, and the members are still unchanged, so the
  // buffer stays usable after the throw.
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = bytes;
}

Unread unreadOf(std::uint64_t statSize, std::uint64_t bytesRead) {
  if (statSize == 0 || bytesRead > statSize) return {false, 0};
  return {true, statSize - bytesRead};
}

void makeRoom(ReadBuffer& buf, std::size_t used, std::size_t wanted, Unread unread) {
  // Needs used <= capacity, or the unsigned difference wraps.
  if (buf.capacity() - used >= wanted) return;
  std::size_t room = std::max(wanted, used / 2);
  // With 8 MiB used and 1 MiB wanted, room is 4 MiB; if 100 bytes are unread it drops to 101, even
  // below `wanted`.
  if (unread.known && unread.bytes < room) room = static_cast<std::size_t>(unread.bytes) + 1;
  buf.growTo(used + room);
}

std::size_t readSome(int fd, char* buf, std::size_t size) {
  const ssize_t n = readOnce(fd, buf, size);
  if (n < 0) throw std::system_error(errno, std::generic_category());
  return static_cast<std::size_t>(n);
}

Slice readSlice(int fd, char* buf, std::size_t size, std::size_t readBytes, off_t offset) {
  Slice s;
  s.asked = size;
  // A short read just loops again. A slice filled exactly at the file's end leaves `end` false,
  // since no read returned 0.
  while (s.got != size) {
    const std::size_t ask = std::min(size - s.got, readBytes);
    const ssize_t n = offset >= 0 ? preadOnce(fd, buf + s.got, ask, offset + static_cast<off_t>(s.got))
                                  : readOnce(fd, buf + s.got, ask);
    if (n < 0) {
      s.error = errno;
      break;
    }
    if (n == 0) {
      s.end = true;
      break;
    }
    s.got += static_cast<std::size_t>(n);
  }
  return s;
}

const char* completeLinesEnd(const char* text, std::size_t size, std::size_t searchFrom, bool last) {
  if (last) return text + size;
  // For "ab\ncd" searched from 0, this finds index 2 and the result is text + 3.
  const void* lastNewline = memrchr(text + searchFrom, '\n', size - searchFrom);
  return lastNewline != nullptr ? static_cast<const char*>(lastNewline) + 1 : text;
}

}  // namespace morvanta_pso::internal
