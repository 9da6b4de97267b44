#include "runtime/pulse.h"

#include <unistd.h>

#include "runtime/deadline.h"

namespace glanth {

Task<> beat(std::shared_ptr<Pulse> pulse, Duration period) {
  pulse->thread_ = ::gettid();
  while (true) {
    pulse->last_.store(monotonic_now().time_since_epoch().count(), std::memory_order_relaxed);
    co_await sleep_for(period);
  }
}

void Pulses::add(std::shared_ptr<const Pulse> pulse) {
  const std::scoped_lock lock(mutex_);
  pulses_.push_back(std::move(pulse));
}

std::optional<Lag> Pulses::worst_lag(Instant now) const {
  const std::scoped_lock lock(mutex_);
  std::optional<Lag> worst;
  for (const auto& pulse : pulses_) {
    const Duration behind = now - pulse->last();
    if (!worst || behind > worst->behind) worst = Lag{behind, pulse->thread()};
  }
  return worst;
}

}  // namespace glanth
