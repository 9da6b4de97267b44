// The time by which readers of the store tell whether a daemon is still writing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/saturating.h"

namespace glanth {

// What a daemon leaves behind when it shuts down.
inline constexpr uint64_t kStoppedHeartbeat = 0;

inline constexpr uint64_t kDefaultMaxStalenessMs = 3000;

// Milliseconds since 1970, as the keys under meta/ hold them.
inline std::optional<uint64_t> parse_stored_time(std::string_view text) {
  return parse_signed_integer<uint64_t>(text);
}

// Negative for a heartbeat that is ahead of the clock.
constexpr int64_t heartbeat_age_ms(uint64_t heartbeat_ms, uint64_t now_ms) {
  return saturating_cast<int64_t>(now_ms) - saturating_cast<int64_t>(heartbeat_ms);
}

// "heartbeat 0.4s ago" or "heartbeat 2.0s in the future".
inline std::string describe_heartbeat(int64_t age_ms) {
  return "heartbeat " + format_duration_secs(magnitude(age_ms)) + (age_ms < 0 ? " in the future" : " ago");
}

// A heartbeat in the future counts like one in the past.
constexpr bool is_stale(uint64_t heartbeat_ms, uint64_t now_ms, uint64_t max_staleness_ms) {
  const uint64_t distance = now_ms > heartbeat_ms ? now_ms - heartbeat_ms : heartbeat_ms - now_ms;
  return heartbeat_ms == kStoppedHeartbeat || distance > max_staleness_ms;
}

}  // namespace glanth
