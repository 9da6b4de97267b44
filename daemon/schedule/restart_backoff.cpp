/*
 * Spaces out restarts by doubling pauses, and begins a new series after a long quiet.
 */
#include "daemon/schedule/restart_backoff.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr uint32_t kMaxDoublings = 6;
constexpr auto kMaxPause = 60s;
constexpr auto kQuietThatEndsASeries = 300s;

// Needs at least 1, since 0 would wrap. 4 gives 8s; 7 gives 64s, cut to 60s.
std::chrono::seconds pause_after(uint32_t restarts) {
  return std::min(1s * (1 << std::min(restarts - 1, kMaxDoublings)), kMaxPause);
}

}  // namespace

std::optional<Restart> RestartBackoff::try_restart(Instant now) {
  if (now - last_ >= kQuietThatEndsASeries) count_ = 0;
  if (count_ > 0 && now - last_ < pause_after(count_)) return std::nullopt;
  last_ = now;
  ++count_;
  return Restart{count_, pause_after(count_)};
}

}  // namespace glanth
