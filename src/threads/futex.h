// Sleeping on a word of memory until another thread changes it (the futex
// system call), the clock that bounds such waits, and the pause of a short
// spin before them.
#ifndef MORVANTA_FUTEX_H_
#define MORVANTA_FUTEX_H_

#include <atomic>
#include <cstdint>

namespace morvanta_pso::internal {

// The monotonic clock, in nanoseconds.
std::int64_t monotonicNs();

// Sleeps while `word` holds `expected`, until futexWake on it, a signal, or
// `timeoutNs` nanoseconds (none when negative). May return early for no
// reason: the caller checks what it waits for again.
void futexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::int64_t timeoutNs = -1);

// Wakes up to `count` threads sleeping on `word`.
void futexWake(const std::atomic<std::uint32_t>& word, int count);

// Tells the CPU that this is a spin, so that it gives a sibling hyperthread
// the core meanwhile.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// How long a thread that waits watches before it sleeps, at most: long
// enough to catch what another thread has in hand and will soon be done
// with (a piece, a plan), which a sleep costs far longer to wake for on a
// virtual machine; short enough that a thread with nothing to do gives its
// CPU up soon, to its own process's other threads or to anyone's.
constexpr std::int64_t spinNs = 50000;

// A spin that finds the clock moved on by this much between two looks has
// lost its CPU meanwhile for longer than the kernel's own brief work takes:
// the CPU has others to run, and the spin ends.
constexpr std::int64_t preemptedNs = 50000;

// A wait due to end by `deadlineNs` (monotonicNs()), when the thread waited
// for will be overdue and its step taken over, is short unless that thread
// has stalled: it is watched to the end, up to a millisecond; one with no
// deadline for spinNs.
std::int64_t watchUntil(std::int64_t deadlineNs);

// Calls ready() until it holds, for up to `ns`, and no longer once the
// thread has lost its CPU; returns the last.
template <typename Ready>
bool spinFor(Ready&& ready, std::int64_t ns = spinNs) {
  if (ready()) return true;
  std::int64_t now = monotonicNs();
  const std::int64_t end = now + ns;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      cpuRelax();
      if (ready()) return true;
    }
    const std::int64_t before = now;
    now = monotonicNs();
    if (now >= end || now - before >= preemptedNs) return false;
  }
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_FUTEX_H_
