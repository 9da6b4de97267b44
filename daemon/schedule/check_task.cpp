/*
 * Runs one endless coroutine for a backend: a first delay, then a cycle and a wait, in turn. A
 * cycle takes its outcome from the peers' votes or from a check of its own, counts it in health_,
 * hands the result to the outbox and gives the pace of the next wait. Where there is a voter, a
 * peer's notice can start a fast run and so cut the wait short. An exception ends the coroutine
 * for good and sets ended_, which the supervisor polls to start a new task.
 */
#include "daemon/schedule/check_task.h"

#include "base/display.h"
#include "base/random.h"
#include "base/utf8.h"
#include "daemon/log/log.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::schedule");

// The cut comes before the escaping, so the text in the log can be longer than this.
constexpr size_t kMaxPeerReasonChars = 256;

OutcomeKind kind_of(const CheckOutcome& outcome) {
  if (outcome) return OutcomeKind::Up;
  // Each class but Down becomes Error, which adds nothing to the fails of the backend.
  return outcome.error().error_class == CheckError::Class::Down ? OutcomeKind::Down : OutcomeKind::Error;
}

}  // namespace

void CheckTask::stop() {
  // Cancelled first, so that this task has no check under way when the checker forgets the target.
  job_.cancel();
  assignment_.service->checker->forget_backend(assignment_.target);
}

void CheckTask::update(std::shared_ptr<const CheckedService> service) {
  const ServiceSettings& next = service->settings;
  // Compared before the new service is stored, because settings() reads the stored one. The draw
  // below comes after it, and so uses the new interval and jitter.
  const bool moves_due = next.interval != settings().interval || next.jitter != settings().jitter;
  assignment_.service = std::move(service);
  if (moves_due) due_.move_to(draw_due());
}

Task<> CheckTask::run() {
  try {
    co_await sleep_for(first_delay(settings(), random_fraction()));
    while (true) {
      const Instant due = begin_wait(co_await run_cycle());
      if (assignment_.voter) {
        // Whichever ends first lets the next cycle begin. A notice that is not heeded leaves the
        // wait as it was.
        co_await race(sleep_until_due(due), recheck_request());
      } else {
        co_await due_.sleep_until(due);
      }
    }
  } catch (const std::exception& failure) {
    kLog.debug("check task of backend {} of {} failed: {}", assignment_.backend, assignment_.service->name,
               failure.what());
  }
  // The loop above has no exit but an exception.
  ended_ = true;
}

// Gives the end of the wait for the next cycle, which a reload may move.
Instant CheckTask::begin_wait(Pace pace) {
  // Kept with the pace, so that update() can draw the due time again in the middle of the wait.
  cycle_end_ = monotonic_now();
  pace_ = pace;
  return draw_due();
}

// From the end of the last cycle, with a fresh draw of the jitter.
Instant CheckTask::draw_due() const {
  return next_due(cycle_end_, pace_, settings(), random_fraction());
}

Task<> CheckTask::sleep_until_due(Instant due) {
  co_await due_.sleep_until(due);
}

// Ends when a peer's notice has started a fast run.
Task<> CheckTask::recheck_request() {
  while (true) {
    const PeerDownNotice notice = co_await assignment_.voter->slot().take();
    if (heeds(notice)) co_return;
  }
}

bool CheckTask::heeds(const PeerDownNotice& notice) {
  const std::string& service = assignment_.service->name;
  const Logger::Fields fields{{"service", service}, {"backend", assignment_.backend}, {"peer", notice.peer}};
  // A yes has already started the run, so this is asked once for a notice. It is no unless the
  // backend is Healthy here and no run is on or has lately ended.
  if (health_.try_start_fast_run(settings(), monotonic_now())) {
    kLog.info(fields, "peer {} reports backend {} of {} down ({}); checking now", notice.peer,
              assignment_.backend, service, escape_text(take_chars(notice.reason, kMaxPeerReasonChars)));
    return true;
  }
  kLog.debug(fields, "peer {} reports backend {} of {} down; not rechecking now (state {}, fast run {})",
             notice.peer, assignment_.backend, service, to_string(health_.state()),
             health_.is_in_fast_run() ? "in progress" : "recently ended");
  return false;
}

Task<Pace> CheckTask::run_cycle() {
  // A reload does not affect a cycle that has begun.
  const std::shared_ptr<const CheckedService> service = assignment_.service;
  BackendVoter* const voter = assignment_.voter.get();
  if (voter) {
    const BackendVoter::Progress progress{health_.is_in_fast_run(), health_.latency_us().has_value()};
    // The votes may settle the cycle before any check is made; the missing latency then tells
    // conclude_cycle() so.
    if (auto voted = voter->quorum_skip_check(progress, monotonic_now())) {
      co_return conclude_cycle({*std::move(voted)}, std::nullopt, service->settings);
    }
  }
  const CheckRequest request{assignment_.target, service->name, service->settings.timeout};
  auto [outcome, latency] = co_await run_check(*service->checker, request);
  co_return conclude_cycle(voter ? voter->quorum_decide(outcome, service->settings.interval, monotonic_now())
                                 : BackendVoter::Decision{std::move(outcome)},
                           latency, service->settings);
}

// A cycle that the votes settled has made no check, and so has no latency.
Pace CheckTask::conclude_cycle(BackendVoter::Decision result, std::optional<Duration> latency,
                               const ServiceSettings& settings) {
  const Instant now = monotonic_now();
  const OutcomeKind outcome = kind_of(result.outcome);
  // A result that is not counted leaves the state and its counters alone, yet the steps below
  // still use up a check of a fast run and choose a pace.
  const auto from = result.counted ? health_.count(outcome, latency, settings, now) : std::nullopt;
  if (result.outcome && latency) log_pass(*latency);
  // After the count, since a run also ends when the state has become Unhealthy. Before the start
  // below, or this cycle would use up one check of the new run.
  health_.advance_fast_run(outcome, now);
  if (result.fails_only_here && health_.try_start_fast_run(settings, now)) {
    log_lone_failure(*result.fails_only_here);
  }

  // An empty `from` equals no state, so a result that changed nothing is no fall. Only a Down
  // outcome leads to Unhealthy, so there is an error to read.
  const bool has_fallen = from == HealthState::Healthy && health_.state() == HealthState::Unhealthy;
  if (has_fallen && latency && assignment_.voter) {
    // Peers hear only of a fall that a check made here has found. The text is read before
    // send_report() takes the outcome away.
    assignment_.voter->report_down(result.outcome.error().text, now);
  }
  if (result.counted) {
    send_report(std::move(result.outcome), from);
  } else {
    outbox_.add(CheckNotCounted{assignment_.generation, outcome});
  }
  // Last, so that a run started or ended above decides the pace.
  return health_.choose_pace(outcome, settings);
}

void CheckTask::send_report(CheckOutcome outcome, std::optional<HealthState> from) {
  CheckReport report{.generation = assignment_.generation,
                     .checked_at = unix_millis_now(),
                     .latency_us = health_.latency_us(),
                     .from = from,
                     .state = health_.state(),
                     .outcome = kind_of(outcome)};
  // Moved only after kind_of() has read the outcome. A pass leaves the reason empty.
  if (!outcome) report.reason = std::move(outcome.error().text);
  if (from) log_state_change(report);
  outbox_.add(std::move(report));
}

void CheckTask::log_pass(Duration latency) const {
  // Asked first, since building the fields would be a noticeable part of what a check costs.
  if (!kLog.enabled(LogLevel::Debug)) return;
  const std::string& service = assignment_.service->name;
  kLog.debug({{"service", service}, {"backend", assignment_.backend}, {"sample_us", to_micros(latency)}},
             "check of {} {} passed in {} us", service, assignment_.backend, to_micros(latency));
}

void CheckTask::log_lone_failure(std::string_view reason) const {
  const std::string& service = assignment_.service->name;
  kLog.info({{"service", service}, {"backend", assignment_.backend}},
            "backend {} of {} fails here while its assigned checkers see it up ({}); checking now",
            assignment_.backend, service, reason);
}

void CheckTask::log_state_change(const CheckReport& report) const {
  const std::string& service = assignment_.service->name;
  // The caller must have set `from`; send_report() asks first.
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
