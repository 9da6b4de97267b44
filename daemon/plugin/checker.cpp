#include "daemon/plugin/checker.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr Duration kMaxMargin = 100ms;

// Less than the daemon waits, which leaves time to carry the request and the answer.
uint64_t plugin_timeout_ms(Duration timeout) {
  return std::max<uint64_t>(to_millis(timeout - std::min(timeout / 10, kMaxMargin)), 1);
}

CheckOutcome to_outcome(const Response::Any& response) {
  if (const auto* check = std::get_if<Response::Check>(&response)) {
    if (check->result == "up") return {};
    const std::string reason = check->reason.value_or("no reason given");
    if (check->result == "down") return fail_down("{}", reason);
    if (check->result == "error") return fail_error("{}", reason);
  }
  return fail_error("{}", kInvalidPluginResponse);
}

}  // namespace

Task<CheckOutcome> PluginChecker::check_once(CheckRequest request) {
  Request::Check check{.service = std::string(request.service),
                       .target = {request.target.ip.to_string(), request.target.port},
                       .options = options_,
                       .timeout_ms = plugin_timeout_ms(request.timeout)};
  const auto answer = co_await host_->link.ask(std::move(check), request.timeout);
  if (!answer) co_return fail_error("{}", no_answer_text(answer.error(), host_->config.name));
  co_return to_outcome(*answer);
}

}  // namespace glanth
