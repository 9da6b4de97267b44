// Randomness: from the kernel for what must not be guessed, and from a fast generator for jitter and draws.
#pragma once

#include <cstdint>
#include <string>

namespace glanth {

// From the kernel's random source.
std::string random_bytes(size_t count);
uint64_t random_u64();

// From a generator of the calling thread, which is not for secrets. `bound` must not be 0.
uint64_t random_below(uint64_t bound);

// From the same generator, in [0, 1).
double random_fraction();

}  // namespace glanth
