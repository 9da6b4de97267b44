/*
 * Reports a wall clock step when its offset from the monotonic clock changes by more than 2000 ms
 * between two samples.
 */
#include "daemon/store/clock_watch.h"

#include <cstdlib>
#include <utility>

namespace glanth {
namespace {

constexpr int64_t kMaxDriftMs = 2000;

}  // namespace

std::optional<ClockJump> ClockWatch::sample(uint64_t wall_ms, Instant now) {
  const auto offset_ms = static_cast<int64_t>(wall_ms - to_millis(now.time_since_epoch()));
  // The first sample has no earlier offset, so its step is 0. Offsets of 5000 and then 2500 give
  // -2500.
  const int64_t step_ms = offset_ms - std::exchange(last_offset_ms_, offset_ms).value_or(offset_ms);
  if (std::abs(step_ms) <= kMaxDriftMs) return std::nullopt;
  return ClockJump{step_ms, warning_.admit(now)};
}

}  // namespace glanth
