// The time as the peer protocol is told it. Nothing that decides reads a clock itself.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace glanth {

struct Moment {
  static Moment now() { return {monotonic_now(), unix_millis_now()}; }

  uint64_t unix_seconds() const { return unix_ms / 1000; }

  Instant monotonic;
  uint64_t unix_ms = 0;
};

}  // namespace glanth
