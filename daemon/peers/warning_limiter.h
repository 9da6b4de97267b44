// Lets one kind of warning through once a minute.
#pragma once

#include <optional>

#include "base/clock.h"

namespace glanth {

inline constexpr std::chrono::seconds kWarningPause = 60s;

class WarningLimiter {
 public:
  bool admit(Instant now) {
    if (warned_at_ && now - *warned_at_ < kWarningPause) return false;
    warned_at_ = now;
    return true;
  }

 private:
  std::optional<Instant> warned_at_;
};

}  // namespace glanth
