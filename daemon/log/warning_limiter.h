// Lets one kind of warning through once in a while: by default once a minute.
#pragma once

#include <optional>

#include "base/clock.h"

namespace glanth {

inline constexpr std::chrono::seconds kWarningPause = 60s;

class WarningLimiter {
 public:
  WarningLimiter() = default;
  explicit WarningLimiter(Duration pause) : pause_(pause) {}

  bool admit(Instant now) {
    if (warned_at_ && now - *warned_at_ < pause_) return false;
    warned_at_ = now;
    return true;
  }

 private:
  Duration pause_ = kWarningPause;
  std::optional<Instant> warned_at_;
};

}  // namespace glanth
