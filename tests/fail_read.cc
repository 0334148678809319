// A preload library that makes read() fail on purpose: with
// MORVANTA_FAIL_READ_AT=n the n-th read of a descriptor above standard error
// (counted from 1) fails with MORVANTA_FAIL_READ_ERRNO (default EIO), once.
// Every other read goes through.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

long long setting(const char* name, long long otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoll(text) : otherwise;
}

long long reads = 0;

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  static const long long failAt = setting("MORVANTA_FAIL_READ_AT", 0);
  static const int failWith = static_cast<int>(setting("MORVANTA_FAIL_READ_ERRNO", EIO));
  if (fd > 2 && ++reads == failAt) {
    errno = failWith;
    return -1;
  }
  return next(fd, buf, count);
}
