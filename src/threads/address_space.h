// How much address space the process has left under its limit (ulimit -v,
// RLIMIT_AS), for choosing how many threads the room allows.
#ifndef MORVANTA_ADDRESS_SPACE_H_
#define MORVANTA_ADDRESS_SPACE_H_

#include <cstdint>

namespace morvanta_pso::internal {

// The bytes the process may still map: its address-space limit less what it
// has mapped; UINT64_MAX where there is no limit.
std::uint64_t addressSpaceLeft();

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_ADDRESS_SPACE_H_
