// Keeps one plugin running: a process that fails is started again, ever later while it keeps failing.
// Everything here belongs to the control loop.
#pragma once

#include <memory>

#include "daemon/plugin/host.h"
#include "daemon/plugin/restart_delay.h"
#include "runtime/job.h"
#include "runtime/wakeup.h"

namespace glanth {

class PluginProcess;

// Destroying it kills the plugin without warning.
class PluginSupervisor {
 public:
  static Task<Result<std::shared_ptr<PluginSupervisor>>> start(PluginConfig config);

  PluginSupervisor(std::shared_ptr<PluginHost> host, std::unique_ptr<PluginProcess> process);
  PluginSupervisor(const PluginSupervisor&) = delete;
  PluginSupervisor& operator=(const PluginSupervisor&) = delete;

  const std::shared_ptr<PluginHost>& host() const { return host_; }

  void request_stop() const { stop_.notify(); }
  Task<> wait_until_stopped();

 private:
  Task<> supervise(std::unique_ptr<PluginProcess> process);
  Task<std::unique_ptr<PluginProcess>> restart(Duration ran);

  std::shared_ptr<PluginHost> host_;
  RestartDelay delay_;
  Wakeup stop_;
  Job job_;
};

}  // namespace glanth
