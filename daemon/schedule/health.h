// What a backend's results add up to: its state, its smoothed latency, and how soon to check it again.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "daemon/config/config.h"
#include "daemon/schedule/timing.h"
#include "daemon/view/figures.h"
#include "format/records.h"

namespace glanth {

class BackendHealth {
 public:
  HealthState state() const { return state_; }
  std::optional<uint64_t> latency_us() const { return latency_avg_us_; }

  // Counts one result, and gives the state that it left if it left one. A result that no check of ours
  // stands behind has no latency.
  std::optional<HealthState> count(OutcomeKind outcome, std::optional<Duration> latency,
                                   const ServiceSettings& settings, Instant now);

  // A fast run is up to `fall` checks in quick succession, which settle a doubt about a healthy backend.
  // After one has ended, none starts for as long as that many ordinary checks take.
  bool try_start_fast_run(const ServiceSettings& settings, Instant now);
  bool is_in_fast_run() const { return fast_run_left_ > 0; }

  // Once in every cycle, whether or not its result was counted.
  void advance_fast_run(OutcomeKind outcome, Instant now);

  // Once in every cycle, at its end.
  Pace choose_pace(OutcomeKind outcome, const ServiceSettings& settings);

 private:
  void update_state(OutcomeKind outcome, const ServiceSettings& settings, Instant now);
  void add_latency_sample(uint64_t sample_us);

  HealthState state_ = HealthState::Unknown;
  uint32_t passes_ = 0;
  uint32_t fails_ = 0;
  uint32_t fast_run_left_ = 0;
  uint32_t startup_fast_checks_ = 0;
  std::optional<Instant> first_error_at_;
  std::optional<Instant> fast_run_ended_at_;
  std::optional<uint64_t> latency_avg_us_;
};

}  // namespace glanth
