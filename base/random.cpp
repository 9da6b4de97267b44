/*
 * Draws bytes straight from the kernel, and seeds one fast generator per thread from them, so
 * random_fraction() needs no lock.
 */
#include "base/random.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "base/bytes.h"

namespace glanth {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine(random_u64());
  return engine;
}

}  // namespace

std::string random_bytes(size_t count) {
  // getentropy refuses more than 256 bytes at once, so 600 bytes take calls of 256, 256 and 88.
  constexpr size_t kMostPerCall = 256;
  std::string bytes(count, '\0');
  for (size_t done = 0; done < count; done += kMostPerCall) {
    if (::getentropy(&bytes[done], std::min(kMostPerCall, count - done)) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot read the kernel's random source");
    }
  }
  return bytes;
}

uint64_t random_u64() {
  return ByteReader(random_bytes(sizeof(uint64_t))).u64();
}

double random_fraction() {
  // A double holds 53 bits exactly; with more, rounding could give 1.
  return static_cast<double>(generator()() >> 11) * 0x1p-53;
}

}  // namespace glanth
