#include "daemon/schedule/timing.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr Duration kMaxFastDelay = 200ms;

// Longer ticks would let the checks of one tick add noticeably to each other's latency.
using Ticks = std::chrono::duration<int64_t, std::centi>;

// With less to either side, ticks would leave too little of the jitter.
constexpr Ticks kMinSpread(5);

Duration fast_delay(const ServiceSettings& settings) {
  return std::min(settings.interval, kMaxFastDelay);
}

}  // namespace

Duration first_delay(const ServiceSettings& settings, double draw) {
  return std::chrono::floor<Duration>(fast_delay(settings) * draw);
}

Duration next_delay(Pace pace, const ServiceSettings& settings, double draw) {
  if (pace == Pace::Fast) return fast_delay(settings);
  return std::chrono::round<Duration>(settings.interval * (1 - settings.jitter + 2 * settings.jitter * draw));
}

Instant next_due(Instant cycle_end, Pace pace, const ServiceSettings& settings, double draw) {
  const Duration delay = next_delay(pace, settings, draw);
  const Instant due = cycle_end + delay;
  if (pace == Pace::Fast || settings.interval * settings.jitter < kMinSpread) return due;
  // Towards the interval, which keeps the delay within the jitter and leaves its mean as it is.
  return delay < settings.interval ? std::chrono::ceil<Ticks>(due) : std::chrono::floor<Ticks>(due);
}

}  // namespace glanth
