#include "daemon/checker/checker.h"

#include "base/display.h"
#include "runtime/deadline.h"

namespace glanth {

Task<TimedOutcome> run_check(Checker& checker, CheckRequest request) {
  const Instant start = monotonic_now();
  auto in_time = co_await with_deadline(saturating_add(start, request.timeout), checker.check_once(request));
  const Duration latency = monotonic_now() - start;
  CheckOutcome outcome = in_time ? *std::move(in_time) : checker.timeout_outcome();
  if (!outcome) outcome.error().text = cap_display_text(outcome.error().text);
  co_return TimedOutcome{std::move(outcome), latency};
}

}  // namespace glanth
