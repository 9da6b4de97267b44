// How soon a check task that keeps ending may be started again.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace glanth {

struct Restart {
  uint32_t number;             // Within its series, from 1.
  std::chrono::seconds pause;  // The least time until the next.
};

class RestartBackoff {
 public:
  // Counts a restart at this moment, unless it is too soon for one.
  std::optional<Restart> try_restart(Instant now);

 private:
  Instant last_;
  uint32_t count_ = 0;
};

}  // namespace glanth
