#include "daemon/schedule/timing.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr Duration kLongestFastDelay = 200ms;

Duration fast_delay(const ServiceSettings& settings) {
  return std::min(settings.interval, kLongestFastDelay);
}

}  // namespace

Duration first_delay(const ServiceSettings& settings, double draw) {
  return std::chrono::floor<Duration>(fast_delay(settings) * draw);
}

Duration next_delay(Pace pace, const ServiceSettings& settings, double draw) {
  if (pace == Pace::Fast) return fast_delay(settings);
  return std::chrono::round<Duration>(settings.interval * (1 - settings.jitter + 2 * settings.jitter * draw));
}

}  // namespace glanth
