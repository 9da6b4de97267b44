#include "daemon/checker/checker.h"

#include "base/display.h"
#include "runtime/deadline.h"

namespace glanth {

namespace {

TimedOutcome capped(CheckOutcome outcome, Duration latency) {
  if (!outcome) outcome.error().text = cap_display_text(outcome.error().text);
  return TimedOutcome{std::move(outcome), latency};
}

}  // namespace

Task<TimedOutcome> run_check(Checker& checker, CheckRequest request) {
  const Instant prepared_from = monotonic_now();
  // A file that is not read within the time-out is this host's failure, which the prepared outcome names.
  const ReadLimit read_by{saturating_add(prepared_from, request.timeout), request.timeout};
  CheckOutcome prepared = co_await checker.prepare(read_by);
  if (!prepared) co_return capped(std::move(prepared), monotonic_now() - prepared_from);
  const Instant start = monotonic_now();
  auto in_time = co_await with_deadline(saturating_add(start, request.timeout), checker.check_once(request));
  const Duration latency = monotonic_now() - start;
  co_return capped(in_time ? *std::move(in_time) : checker.timeout_outcome(), latency);
}

}  // namespace glanth
