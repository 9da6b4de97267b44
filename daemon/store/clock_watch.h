// Notices steps of the wall clock, by comparing it with the monotonic clock at every heartbeat.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "daemon/log/warning_limiter.h"

namespace glanth {

struct ClockJump {
  int64_t millis;  // Negative for a step back.
  bool worth_logging;

  bool operator==(const ClockJump&) const = default;
};

class ClockWatch {
 public:
  std::optional<ClockJump> sample(uint64_t wall_ms, Instant now);

 private:
  static constexpr Duration kLogPause = 10s;

  std::optional<int64_t> last_offset_ms_;  // Of the wall clock from the monotonic one.
  WarningLimiter warning_{kLogPause};
};

}  // namespace glanth
