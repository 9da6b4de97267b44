#include "daemon/schedule/check_task.h"

#include "base/random.h"
#include "daemon/log/log.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::schedule");

OutcomeKind kind_of(const CheckOutcome& outcome) {
  if (outcome) return OutcomeKind::Up;
  return outcome.error().error_class == CheckError::Class::Down ? OutcomeKind::Down : OutcomeKind::Error;
}

}  // namespace

void CheckTask::stop() {
  job_ = Job();
  assignment_.service->checker->forget_backend(assignment_.target);
}

void CheckTask::update(std::shared_ptr<const CheckedService> service) {
  const ServiceSettings& next = service->settings;
  if (next.interval != settings().interval || next.jitter != settings().jitter) timing_changed_.wake_all();
  assignment_.service = std::move(service);
}

Task<> CheckTask::run() {
  try {
    co_await sleep_for(first_delay(settings(), random_fraction()));
    while (true) {
      const Pace pace = co_await run_cycle();
      co_await wait_until_due(pace);
    }
  } catch (const std::exception& failure) {
    kLog.debug("check task of backend {} of {} failed: {}", assignment_.backend, assignment_.service->name,
               failure.what());
  }
  ended_ = true;
}

Task<> CheckTask::wait_until_due(Pace pace) {
  const Instant due_base = monotonic_now();
  while (true) {
    const Instant due = due_base + next_delay(pace, settings(), random_fraction());
    const auto first = co_await race(sleep_until(due), timing_change());
    if (first.index() == 0) co_return;
  }
}

Task<> CheckTask::timing_change() {
  co_await timing_changed_.wait();
}

Task<Pace> CheckTask::run_cycle() {
  // A reload does not affect a cycle that has begun.
  const std::shared_ptr<const CheckedService> service = assignment_.service;
  const CheckRequest request{assignment_.target, service->name, service->settings.timeout};
  auto [outcome, latency] = co_await run_check(*service->checker, request);
  co_return conclude_cycle({std::move(outcome), latency}, service->settings);
}

Pace CheckTask::conclude_cycle(CycleResult result, const ServiceSettings& settings) {
  const Instant now = monotonic_now();
  const OutcomeKind outcome = kind_of(result.outcome);
  const std::optional<HealthState> from = health_.count(outcome, result.latency, settings, now);
  if (result.outcome && result.latency) log_pass(*result.latency);
  health_.advance_fast_run(outcome, now);

  CheckReport report{.generation = assignment_.generation,
                     .checked_at = unix_millis_now(),
                     .latency_us = health_.latency_us(),
                     .from = from,
                     .state = health_.state(),
                     .outcome = outcome};
  if (!result.outcome) report.reason = std::move(result.outcome.error().text);
  if (from) log_state_change(report);
  outbox_.add(std::move(report));
  return health_.choose_pace(outcome, settings);
}

void CheckTask::log_pass(Duration latency) const {
  // Asked first, since building the fields would be a noticeable part of what a check costs.
  if (!kLog.enabled(LogLevel::Debug)) return;
  const std::string& service = assignment_.service->name;
  kLog.debug({{"service", service}, {"backend", assignment_.backend}, {"sample_us", to_micros(latency)}},
             "check of {} {} passed in {} us", service, assignment_.backend, to_micros(latency));
}

void CheckTask::log_state_change(const CheckReport& report) const {
  const std::string& service = assignment_.service->name;
  const std::string_view from = to_string(*report.from);
  const std::string_view to = to_string(report.state);
  kLog.info({{"event", "backend_state_changed"},
             {"service", service},
             {"backend", assignment_.backend},
             {"from", from},
             {"to", to},
             {"reason", report.reason.value_or("-")}},
            "backend {} of {} changed from {} to {} ({})", assignment_.backend, service, from, to,
            report.reason.value_or("check passed"));
}

}  // namespace glanth
