/*
 * Runs one plugin on a loop of its own. The task there makes the first start, reports it to
 * `start` on the control loop, then waits for a failure or a stop request, whichever comes first.
 * A failure leads to a kill, a growing delay and a new process; a stop lets the process exit by
 * itself first. All processes of the plugin share one host, and both loops meet in `State`.
 */
#include "daemon/plugin/supervisor.h"

#include <atomic>
#include <stdexcept>

#include "daemon/plugin/log.h"
#include "daemon/plugin/process.h"
#include "daemon/plugin/restart_delay.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

// No value means that the process is still there after the kill; an error inside the value means
// that it ended but its status could not be read.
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

// The wake-ups are set on the plugin's loop and awaited on the control loop, apart from `stop`.
struct PluginSupervisor::State {
  explicit State(PluginConfig config) : host(std::make_shared<PluginHost>(std::move(config))) {}

  const std::shared_ptr<PluginHost> host;
  RestartDelay delay;
  Wakeup stop;
  // Declared after `host`, whose name it reads when it is built.
  Result<> first_start = fail("plugin {} did not start", host->config.name);
  Wakeup started;
  // Atomic, since the plugin's loop sets it while the control loop reads it.
  std::atomic<bool> ended = false;
  Wakeup stopped;
};

Task<Result<std::shared_ptr<PluginSupervisor>>> PluginSupervisor::start(PluginConfig config) {
  std::shared_ptr<PluginSupervisor> supervisor;
  try {
    // Gets a copy, because the message below still needs the name.
    supervisor = std::make_shared<PluginSupervisor>(config);
  } catch (const std::runtime_error& refusal) {
    // The system has no thread or descriptor for another loop.
    co_return fail("plugin {}: cannot start its loop: {}", config.name, refusal.what());
  }
  co_await supervisor->state_->started.wait();
  // On a failed first start this returns and drops the only supervisor; nothing retries it. Only a
  // process that has once run is restarted.
  CO_TRY(supervisor->state_->first_start);
  co_return supervisor;
}

PluginSupervisor::PluginSupervisor(PluginConfig config)
    : state_(std::make_shared<State>(std::move(config))), loop_("glanth-plugin") {
  loop_.spawn(run(state_));
}

const std::shared_ptr<PluginHost>& PluginSupervisor::host() const {
  return state_->host;
}

void PluginSupervisor::request_stop() const {
  state_->stop.notify();
}

// Tests the flag before each wait, so a call made after the plugin has ended returns at once.
Task<> PluginSupervisor::wait_until_stopped() {
  while (!state_->ended) co_await state_->stopped.wait();
}

Task<> PluginSupervisor::run(std::shared_ptr<State> state) {
  auto process = co_await PluginProcess::spawn(state->host);
  // Written before the wake-up, since `start` reads it as soon as it is woken.
  state->first_start = process ? Result<>() : std::unexpected(process.error());
  state->started.notify();
  if (process) co_await supervise(state, *std::move(process));
  state->ended = true;
  state->stopped.notify();
}

Task<> PluginSupervisor::supervise(std::shared_ptr<State> state, std::unique_ptr<PluginProcess> process) {
  while (process) {
    const Instant started_at = monotonic_now();
    const auto first = co_await race(state->stop.wait(), process->wait_for_failure());
    if (first.index() == 0) co_return co_await process->stop();
    log_exit(state->host->config.name, co_await process->kill());
    // The old process is gone before the delay begins, not merely when its successor replaces it.
    process.reset();
    process = co_await restart(state, monotonic_now() - started_at);
  }
}

// Null if a stop is requested first. One that is requested during an attempt waits for its end.
Task<std::unique_ptr<PluginProcess>> PluginSupervisor::restart(std::shared_ptr<State> state, Duration ran) {
  const std::string& name = state->host->config.name;
  // Only the first delay depends on how long the process ran; a failed attempt counts as no run.
  // After a run of 40s the waits are 1s, 2s, 4s and so on.
  for (auto delay = state->delay.after_failure(ran);; delay = state->delay.after_failure(Duration::zero())) {
    kPluginLog.warn({{"plugin", name}}, "plugin {} restarting in {}s", name, delay.count());
    // A stop request cuts the delay short, and the null ends the loop in `supervise`.
    if (co_await with_timeout(delay, state->stop.wait())) co_return nullptr;
    auto process = co_await PluginProcess::spawn(state->host);
    if (process) {
      // Counts the starts that succeeded, not the attempts.
      ++state->host->status.restarts;
      co_return *std::move(process);
    }
    kPluginLog.warn({{"plugin", name}}, "{}", process.error());
  }
}

}  // namespace glanth
