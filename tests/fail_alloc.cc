// A preload library that makes operator new fail on purpose. With
// MORVANTA_FAIL_ALLOC_AT=n the n-th allocation (counted from 1) throws
// std::bad_alloc; so does every later one, unless MORVANTA_FAIL_ALLOC_ONCE is
// set, which makes the failure a passing one.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

long long failAt() {
  static const long long n = [] {
    const char* text = std::getenv("MORVANTA_FAIL_ALLOC_AT");
    return text != nullptr ? std::atoll(text) : 0;
  }();
  return n;
}

bool failOnce() {
  static const bool once = std::getenv("MORVANTA_FAIL_ALLOC_ONCE") != nullptr;
  return once;
}

// Threads allocate too.
std::atomic<long long> allocations{0};

bool shouldFail() {
  const long long n = ++allocations;
  return failAt() > 0 && (failOnce() ? n == failAt() : n >= failAt());
}

void* allocate(std::size_t size) {
  if (shouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
