#include "plugin/runner.h"

#include "plugin/answers.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

// One turn of the loop after the deadline, so that a wait of the check that ends at the same deadline, as
// that for a file which names the file, gives its answer first.
Task<> after_deadline(Instant deadline) {
  co_await sleep_until(deadline);
  co_await sleep_until(monotonic_now());
}

Task<CheckResult<>> run_within_budget(const Plugin& plugin, Probe probe, Table options) {
  if (probe.budget == Duration::zero()) co_return fail_down("timeout");
  auto ended = co_await race(catch_exceptions(plugin.check(probe, std::move(options))),
                             after_deadline(probe.deadline));
  if (ended.index() != 0) co_return fail_down("timeout");
  const auto& checked = std::get<0>(ended);
  if (!checked) co_return fail_error("check panicked: {}", checked.error());
  co_return *checked;
}

}  // namespace

Task<Response::Check> run_check_task(const Plugin& plugin, Request::Check request, IpAddress ip) {
  const Duration budget = from_millis(request.timeout_ms);
  const Probe probe{.target = {ip, request.target.port}, .budget = budget, .deadline = from_now(budget)};
  co_return check_answer(request.id, co_await run_within_budget(plugin, probe, std::move(request.options)));
}

}  // namespace glanth
