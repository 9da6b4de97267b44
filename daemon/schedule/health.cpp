/*
 * Turns a stream of outcomes into a state, a smoothed latency and a pace. Passes and fails in a
 * row move the state, while errors only make it Unknown once they have lasted long enough. In each
 * cycle count() comes first, if the result counts, then advance_fast_run(), which looks at the new
 * state, and choose_pace() at the end.
 */
#include "daemon/schedule/health.h"

#include "base/saturating.h"

namespace glanth {
namespace {

// A new sample weighs one part in this many.
constexpr uint64_t kLatencySmoothing = 20;

// The time in which ordinary checks would find a backend unhealthy.
Duration fall_time(const ServiceSettings& settings) {
  return Duration(saturating_mul(settings.interval.count(), settings.fall));
}

}  // namespace

std::optional<HealthState> BackendHealth::count(OutcomeKind outcome, std::optional<Duration> latency,
                                                const ServiceSettings& settings, Instant now) {
  const HealthState before = state_;
  update_state(outcome, settings, now);
  if (outcome == OutcomeKind::Up && latency) add_latency_sample(to_micros(*latency));
  if (state_ == before) return std::nullopt;
  // The average begins afresh with the first pass after the fall, even before the state is Healthy
  // again.
  if (state_ == HealthState::Unhealthy) latency_avg_us_.reset();
  return before;
}

void BackendHealth::update_state(OutcomeKind outcome, const ServiceSettings& settings, Instant now) {
  switch (outcome) {
    case OutcomeKind::Up:
      first_error_at_.reset();
      fails_ = 0;
      // Saturates, since a wrap to 0 would look like a lost streak.
      passes_ = saturating_add(passes_, 1);
      if (passes_ >= settings.rise) state_ = HealthState::Healthy;
      break;
    case OutcomeKind::Down:
      first_error_at_.reset();
      passes_ = 0;
      fails_ = saturating_add(fails_, 1);
      if (fails_ >= settings.fall) state_ = HealthState::Unhealthy;
      break;
    case OutcomeKind::Error:
      // Errors say nothing about the backend, so only a long run of them forgets its state.
      if (!first_error_at_) first_error_at_ = now;
      // With an interval of 10s and a fall of 3, errors up to 30s after the first change nothing,
      // and the streaks survive them; one at 40s forgets the state.
      if (now - *first_error_at_ <= fall_time(settings)) break;
      state_ = HealthState::Unknown;
      passes_ = 0;
      fails_ = 0;
      break;
  }
}

void BackendHealth::add_latency_sample(uint64_t sample_us) {
  // The first sample stands in for the average and so comes out unchanged. Later, 1000 and a
  // sample of 2000 give (19000 + 2000 + 10) / 20 = 1050; the 10 rounds to nearest.
  const uint64_t kept = (kLatencySmoothing - 1) * latency_avg_us_.value_or(sample_us);
  latency_avg_us_ = (kept + sample_us + kLatencySmoothing / 2) / kLatencySmoothing;
}

bool BackendHealth::try_start_fast_run(const ServiceSettings& settings, Instant now) {
  if (state_ != HealthState::Healthy || is_in_fast_run()) return false;
  if (fast_run_ended_at_ && now - *fast_run_ended_at_ <= fall_time(settings)) return false;
  fast_run_left_ = settings.fall;
  return true;
}

void BackendHealth::advance_fast_run(OutcomeKind outcome, Instant now) {
  if (!is_in_fast_run()) return;
  const bool is_settled = outcome == OutcomeKind::Up || state_ == HealthState::Unhealthy;
  // An error settles nothing but still uses up a check, so the run is bounded.
  fast_run_left_ = is_settled ? 0 : fast_run_left_ - 1;
  if (!is_in_fast_run()) fast_run_ended_at_ = now;
}

Pace BackendHealth::choose_pace(OutcomeKind outcome, const ServiceSettings& settings) {
  if (is_in_fast_run()) return Pace::Fast;
  if (state_ != HealthState::Unknown) {
    startup_fast_checks_ = 0;
    return Pace::Normal;
  }
  // Haste cures no local problem, and a backend that flaps must not be hurried for ever.
  if (outcome == OutcomeKind::Error) return Pace::Normal;
  // With a rise of 2 and a fall of 3, five cycles may be fast while the state stays Unknown.
  if (startup_fast_checks_ >= saturating_add(settings.rise, settings.fall)) return Pace::Normal;
  ++startup_fast_checks_;
  return Pace::Fast;
}

}  // namespace glanth
