#include "certify/search_round.h"

#include "threads/futex.h"

namespace morvanta_pso::internal::certify {

// The caller closes the round, then waits for the threads that came to it
// before: one that comes after finds it closed. The last to leave wakes the
// caller where it sleeps.
void Round::awaitLeft() {
  number.store(none, std::memory_order_seq_cst);
  awaited.store(true, std::memory_order_seq_cst);
  for (std::uint32_t n; (n = inside.load(std::memory_order_seq_cst)) != 0;) {
    if (!spinFor([&] { return inside.load(std::memory_order_acquire) == 0; })) futexWait(inside, n);
  }
  awaited.store(false, std::memory_order_relaxed);
  leftRound.await(entered);
}

bool Round::closeIfLeft() {
  number.store(none, std::memory_order_seq_cst);
  return inside.load(std::memory_order_seq_cst) == 0 && leftRound.value() >= entered;
}

bool Round::enter(std::uint64_t r) {
  inside.fetch_add(1, std::memory_order_seq_cst);
  if (number.load(std::memory_order_seq_cst) == r) return true;
  leave();
  return false;
}

void Round::leave() {
  if (inside.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      awaited.load(std::memory_order_seq_cst)) {
    futexWake(inside, 1);
  }
}

void Round::fail(std::exception_ptr failed) {
  failure.keep(failed);
  items.fail();
}

}  // namespace morvanta_pso::internal::certify
