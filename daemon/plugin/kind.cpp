#include "daemon/plugin/kind.h"

#include <algorithm>

#include "base/display.h"
#include "base/json_writer.h"
#include "daemon/plugin/checker.h"
#include "runtime/deadline.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

std::string plugin_identity(const PluginConfig& plugin) {
  const std::string identity = fmt::format("plugin:{}:{}", plugin.name, to_json(plugin.command));
  return plugin.env_pass.empty() ? identity : fmt::format("{}:{}", identity, to_json(plugin.env_pass));
}

OptionErrors general_error(std::string_view message) {
  return {{.message = std::string(message)}};
}

OptionErrors reported_errors(const Response::Any& response) {
  const auto* validate = std::get_if<Response::Validate>(&response);
  if (!validate) return general_error(kInvalidPluginResponse);
  OptionErrors errors;
  for (const auto& [key, message] : validate->errors) {
    errors.push_back({display_safe(key), display_safe(message)});
  }
  return errors;
}

}  // namespace

PluginKind::PluginKind(std::shared_ptr<PluginHost> host, const LoopHandle& loop, const Config* running,
                       const Table& root)
    : host_(std::move(host)),
      identity_(plugin_identity(host_->config)),
      sent_(host_, loop, options_to_validate(root, host_->config.name)) {
  if (!running) return;
  for (const ServiceConfig& service : running->services) {
    if (service.checker_identity == identity_) accepted_.push_back(service.check_options);
  }
}

Result<SharedChecker, OptionErrors> PluginKind::from_options(const Table& options) const {
  if (auto errors = validate(options); !errors.empty()) return std::unexpected(std::move(errors));
  return std::make_shared<PluginChecker>(host_, options);
}

OptionErrors PluginKind::validate(const Table& options) const {
  const std::string& name = host_->config.name;
  const auto in_time = timed_out_ ? std::nullopt : ask(options);
  if (!in_time) {
    timed_out_ = true;
    return general_error(
        fmt::format("plugin {} did not answer validation within {}s", name, kValidationTime.count()));
  }
  const PluginLink::Answer& answer = *in_time;
  if (answer) return reported_errors(*answer);
  if (std::ranges::find(accepted_, options) != accepted_.end()) return {};
  return general_error(no_answer_text(answer.error(), name));
}

std::optional<PluginLink::Answer> PluginKind::ask(const Table& options) const {
  if (const auto sent = sent_.take(options)) return sent->wait();
  // The calling thread has no loop, and turns one of its own for the wait.
  Loop loop;
  return loop.run(
      with_timeout(kValidationTime, host_->link.ask(Request::Validate{.options = options}, kValidationTime)));
}

}  // namespace glanth
