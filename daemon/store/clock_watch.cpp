#include "daemon/store/clock_watch.h"

#include <cstdlib>
#include <utility>

namespace glanth {
namespace {

constexpr int64_t kLargestDriftMs = 2000;
constexpr Duration kLogInterval = 10s;

}  // namespace

std::optional<ClockJump> ClockWatch::sample(uint64_t wall_ms, Instant now) {
  const auto offset_ms = static_cast<int64_t>(wall_ms - to_millis(now.time_since_epoch()));
  const int64_t step_ms = offset_ms - std::exchange(last_offset_ms_, offset_ms).value_or(offset_ms);
  if (std::abs(step_ms) <= kLargestDriftMs) return std::nullopt;

  const bool worth_logging = !last_logged_ || now - *last_logged_ >= kLogInterval;
  if (worth_logging) last_logged_ = now;
  return ClockJump{step_ms, worth_logging};
}

}  // namespace glanth
