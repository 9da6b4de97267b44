/*
 * Each loop's beat() stores the time in an atomic of its own, and oldest() picks the earliest; the
 * mutex guards only the list, so beating never waits for it.
 */
#include "runtime/pulse.h"

#include <unistd.h>

#include "runtime/deadline.h"

namespace glanth {

Task<> beat(std::shared_ptr<Pulse> pulse, Duration period) {
  pulse->thread_ = ::gettid();
  while (true) {
    pulse->last_.store(monotonic_now(), std::memory_order_relaxed);
    co_await sleep_for(period);
  }
}

void Pulses::add(std::shared_ptr<const Pulse> pulse) {
  const std::scoped_lock lock(mutex_);
  pulses_.push_back(std::move(pulse));
}

std::optional<Beat> Pulses::oldest() const {
  const std::scoped_lock lock(mutex_);
  std::optional<Beat> oldest;
  for (const auto& pulse : pulses_) {
    const Instant last = pulse->last();
    // Of beats at 5 s, 3 s and 3 s, the second is kept.
    if (!oldest || last < oldest->at) oldest = Beat{last, pulse->thread()};
  }
  return oldest;
}

}  // namespace glanth
