// Keeps one plugin running: a process that fails is started again, ever later while it keeps failing. The
// plugin's processes, their streams and their supervision run on a loop of the plugin's own, so that neither
// the control loop nor another plugin holds up its answers; the rest may be called from the control loop.
#pragma once

#include <memory>

#include "daemon/plugin/host.h"
#include "runtime/loop_thread.h"

namespace glanth {

class PluginProcess;

// Destroying it kills the plugin without warning.
class PluginSupervisor {
 public:
  static Task<Result<std::shared_ptr<PluginSupervisor>>> start(PluginConfig config);

  // Makes the plugin's loop, and throws when the system has no thread or descriptor for it.
  explicit PluginSupervisor(PluginConfig config);
  PluginSupervisor(const PluginSupervisor&) = delete;
  PluginSupervisor& operator=(const PluginSupervisor&) = delete;

  const std::shared_ptr<PluginHost>& host() const;
  const LoopHandle& loop() const { return loop_.handle(); }

  void request_stop() const;
  Task<> wait_until_stopped();

 private:
  struct State;

  static Task<> run(std::shared_ptr<State> state);
  static Task<> supervise(std::shared_ptr<State> state, std::unique_ptr<PluginProcess> process);
  static Task<std::unique_ptr<PluginProcess>> restart(std::shared_ptr<State> state, Duration ran);

  std::shared_ptr<State> state_;
  LoopThread loop_;  // Last, so that it ends first.
};

}  // namespace glanth
