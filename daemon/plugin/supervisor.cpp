#include "daemon/plugin/supervisor.h"

#include "daemon/plugin/log.h"
#include "daemon/plugin/process.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

void log_exit(const std::string& name, const std::optional<IoResult<ExitStatus>>& ended) {
  if (!ended) {
    kPluginLog.warn({{"plugin", name}},
                    "plugin {} has not ended {}s after SIGKILL; it is reaped when it does", name,
                    PluginProcess::kKilledExitTime.count());
    return;
  }
  const IoResult<ExitStatus>& status = *ended;
  const std::string how =
      status ? status->to_string() : fmt::format("cannot read status: {}", status.error());
  kPluginLog.warn({{"plugin", name}}, "plugin {} exited ({})", name, how);
}

}  // namespace

Task<Result<std::shared_ptr<PluginSupervisor>>> PluginSupervisor::start(PluginConfig config) {
  const auto host = std::make_shared<PluginHost>(std::move(config));
  CO_TRY_ASSIGN(auto process, co_await PluginProcess::spawn(host));
  co_return std::make_shared<PluginSupervisor>(host, std::move(process));
}

PluginSupervisor::PluginSupervisor(std::shared_ptr<PluginHost> host, std::unique_ptr<PluginProcess> process)
    : host_(std::move(host)), job_(supervise(std::move(process))) {}

Task<> PluginSupervisor::wait_until_stopped() {
  std::ignore = co_await job_.join();
}

Task<> PluginSupervisor::supervise(std::unique_ptr<PluginProcess> process) {
  while (process) {
    const Instant started_at = monotonic_now();
    const auto first = co_await race(stop_.wait(), process->wait_for_failure());
    if (first.index() == 0) co_return co_await process->stop();
    log_exit(host_->config.name, co_await process->kill());
    process.reset();
    process = co_await restart(monotonic_now() - started_at);
  }
}

// Null if a stop is requested first. One that is requested during an attempt waits for its end.
Task<std::unique_ptr<PluginProcess>> PluginSupervisor::restart(Duration ran) {
  const std::string& name = host_->config.name;
  for (auto delay = delay_.after_failure(ran);; delay = delay_.after_failure(Duration::zero())) {
    kPluginLog.warn({{"plugin", name}}, "plugin {} restarting in {}s", name, delay.count());
    if (co_await with_timeout(delay, stop_.wait())) co_return nullptr;
    auto process = co_await PluginProcess::spawn(host_);
    if (process) {
      ++host_->status.restarts;
      co_return *std::move(process);
    }
    kPluginLog.warn({{"plugin", name}}, "{}", process.error());
  }
}

}  // namespace glanth
