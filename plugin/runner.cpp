#include "plugin/runner.h"

#include "plugin/answers.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

Task<CheckResult<>> run_within_budget(const Plugin& plugin, Probe probe, Table options) {
  if (probe.budget == Duration::zero()) co_return fail_down("timeout");
  const auto ended =
      co_await with_deadline(probe.deadline, catch_exceptions(plugin.check(probe, std::move(options))));
  if (!ended) co_return fail_down("timeout");
  if (!*ended) co_return fail_error("check panicked: {}", ended->error());
  co_return **ended;
}

}  // namespace

Task<Response::Check> run_check_task(const Plugin& plugin, Request::Check request, IpAddress ip) {
  const Duration budget = from_millis(request.timeout_ms);
  const Probe probe{.target = {ip, request.target.port}, .budget = budget, .deadline = from_now(budget)};
  co_return check_answer(request.id, co_await run_within_budget(plugin, probe, std::move(request.options)));
}

}  // namespace glanth
