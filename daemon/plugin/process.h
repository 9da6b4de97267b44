// One process of a plugin, from its start and handshake to its end. It belongs to the plugin's own loop.
#pragma once

#include <memory>

#include "daemon/plugin/host.h"
#include "daemon/plugin/lines.h"
#include "runtime/child.h"
#include "runtime/job.h"

namespace glanth {

class PluginProcess {
 public:
  // A process that has answered the handshake and serves the host's link, or a text that names the plugin.
  static Task<Result<std::unique_ptr<PluginProcess>>> spawn(std::shared_ptr<PluginHost> host);

  PluginProcess(std::shared_ptr<PluginHost> host, Child child);
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  // Kills the whole group of a process that still runs, and fails the requests that wait for it.
  ~PluginProcess();

  // Waits until the process has exited, ended its output or stopped answering. Requests that the daemon did
  // not send in time are said to be its own fault.
  Task<> wait_for_failure();

  // Ends the process at once, and gives its status unless it has not ended within `kKilledExitTime`.
  Task<std::optional<IoResult<ExitStatus>>> kill();

  static constexpr std::chrono::seconds kKilledExitTime = 1s;

  // Closes its input, and kills it unless it then exits soon.
  Task<> stop();

 private:
  Task<Result<Response::Hello>> handshake(PluginOutput& output);
  void report_unsent(Instant& next_report);
  void take_out_of_service();
  Task<> end_input_and_wait();
  Task<> join_readers();

  std::shared_ptr<PluginHost> host_;
  Child child_;
  Job stderr_reader_;
  Job stdin_writer_;
  Job stdout_reader_;
};

}  // namespace glanth
