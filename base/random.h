// Randomness: from the kernel for what must not be guessed, and from a fast generator for jitter and draws.
#pragma once

#include <cstdint>
#include <string>

namespace glanth {

// From the kernel's random source.
std::string random_bytes(size_t count);
uint64_t random_u64();

// In [0, 1), from a generator of the calling thread, which is not for secrets.
double random_fraction();

}  // namespace glanth
