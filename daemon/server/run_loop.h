// The running daemon: it starts its parts in order, handles one event at a time, and stops them in order.
// It belongs to the control loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/config/config.h"
#include "daemon/dns/server.h"
#include "daemon/metrics/server.h"
#include "daemon/peers/task.h"
#include "daemon/plugin/set.h"
#include "daemon/schedule/supervisor.h"
#include "daemon/server/load.h"
#include "daemon/server/signals.h"
#include "daemon/store/state_store.h"
#include "daemon/store/writer_channel.h"
#include "daemon/view/state_table.h"
#include "runtime/job.h"

namespace glanth {

class RunLoop {
 public:
  // `warnings` are the configuration's own, which its load made.
  RunLoop(std::string config_path, Config config, ConfigWarnings warnings, PluginSet& plugins,
          ServerSignals& signals, LogControl log_control)
      : config_path_(std::move(config_path)),
        config_(std::make_shared<Config>(std::move(config))),
        config_warnings_(std::move(warnings)),
        plugins_(plugins),
        signals_(signals),
        log_control_(log_control) {}

  // Gives the exit status. What still runs then stops when the RunLoop is destroyed.
  Task<int> run();

 private:
  enum class Event : uint8_t {
    WriterEnded,
    DnsListenerEnded,
    StopRequested,
    WatchdogDue,
    ReloadRequested,
    ConfigLoaded,
  };

  // How a start-up that did not fail ended.
  enum class StartUp : uint8_t {
    Started,
    StopRequested,  // While the saved history could not be read.
  };

  // start_up.cpp
  Task<Result<StartUp>> start_up();
  Task<Result<StartUp>> start_parts();
  Result<> start_dns();
  Result<> start_metrics();
  Result<> start_peer_group();
  Task<Result<StartUp>> start_writer(std::shared_ptr<StateStore> store);
  void start_checks();
  void link_metrics_sources();
  void log_service_warnings() const;

  // run_loop.cpp
  Task<> let_writer_catch_up();
  Task<Event> next_event();
  Task<> watch_dns_listeners();
  void run_watchdog();
  Task<> shut_down();

  // reload.cpp
  // From SIGHUP until the load's result has been handled.
  bool is_reloading() const { return load_.is_running() || loaded_.has_value(); }
  void start_reload();
  Task<> load_config();
  Task<> wait_for_load();
  Task<> finish_reload();
  Task<> accept_reload(LoadResult load);
  Task<> reject_reload(LoadResult load);
  void change_log_level(LogLevel level) const;

  std::string config_path_;
  std::shared_ptr<const Config> config_;
  ConfigWarnings config_warnings_;
  PluginSet& plugins_;
  ServerSignals& signals_;
  LogControl log_control_;
  Instant watchdog_due_;

  // In the order in which they start.
  std::shared_ptr<StateTable> view_ = std::make_shared<StateTable>();
  std::unique_ptr<DnsServer> dns_;
  std::unique_ptr<MetricsServer> metrics_;
  WriterChannel writer_channel_;
  std::shared_ptr<Pulses> check_loops_ = std::make_shared<Pulses>();
  std::unique_ptr<PeerTask> peers_;
  Job writer_;
  std::optional<CheckSupervisor> supervisor_;

  // A load runs beside the other events, and stops before what it reads.
  std::optional<LoadResult> loaded_;
  Job load_;
};

}  // namespace glanth
