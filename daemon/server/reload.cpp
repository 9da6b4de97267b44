// How the run loop reloads the configuration. The load runs beside the loop's other events, and only it can
// be cut short.
#include "daemon/config/changes.h"
#include "daemon/server/audit.h"
#include "daemon/server/report.h"
#include "daemon/server/run_loop.h"
#include "runtime/deadline.h"

namespace glanth {

// Called only when no load is pending, since next_event ignores SIGHUP while is_reloading holds;
// the assignment thus never replaces a load that still runs.
void RunLoop::start_reload() {
  load_ = Job(load_config());
}

// Its files are read on a load thread and within a bound, while the loop goes on with its other events.
Task<> RunLoop::load_config() {
  // The load borrows the running configuration and plugins. Both stay in place meanwhile, as
  // accept_reload replaces them only after the load has ended.
  loaded_ = co_await reload_config(config_path_, config_.get(), plugins_);
}

// One arm of next_event's race, made anew for each event. It ends only when there is a result to
// handle, and otherwise waits forever so that it cannot win.
Task<> RunLoop::wait_for_load() {
  if (!is_reloading()) co_await never();
  const Result<> ended = co_await load_.join();
  if (loaded_) co_return;
  kCliLog.error("{}", ended.error());
  kCliLog.error("reload rejected; keeping the previous config");
  co_await never();
}

Task<> RunLoop::finish_reload() {
  // Emptying `loaded_` ends is_reloading, without which ConfigLoaded would come again and SIGHUP
  // stay ignored.
  LoadResult load = *std::exchange(loaded_, std::nullopt);
  log_config_warnings(load.notes);
  if (load.outcome) {
    co_await accept_reload(std::move(load));
  } else {
    co_await reject_reload(std::move(load));
  }
}

Task<> RunLoop::accept_reload(LoadResult load) {
  const auto previous = std::exchange(config_, std::make_shared<Config>(*std::move(load.outcome)));
  config_warnings_ = std::move(load.warnings);
  if (config_->log.level != previous->log.level) change_log_level(config_->log.level);
  supervisor_->reconcile_checks(config_);
  co_await let_writer_catch_up();
  // Must come before the assignment, which gives up the old set and with it the plugins to stop.
  co_await plugins_.stop_except(load.plugins);
  plugins_ = std::move(load.plugins);
  log_audit_events(config_changes(*previous, *config_));
  link_metrics_sources();
  if (dns_) dns_->reconfigure(*config_->dns);
  log_service_warnings();
  if (peers_) peers_->apply_peer_settings(*config_->peers);
  kCliLog.info("config reloaded: {} services, {} backends", config_->services.size(),
               config_->backend_count());
  log_config_file_read(load.files_read);
}

Task<> RunLoop::reject_reload(LoadResult load) {
  // Spares the plugins that the load shares with the running set.
  co_await load.plugins.stop_except(plugins_);
  log_config_file_read(load.files_read);
  // Asked first, because an unfinished load has an empty problem list and would be reported as "0
  // error(s)".
  if (load.unfinished) {
    report_unfinished_load(config_path_, *load.unfinished);
  } else {
    report_config_problems(config_path_, load.outcome.error());
  }
  kCliLog.error("reload rejected; keeping the previous config");
}

void RunLoop::change_log_level(LogLevel level) const {
  if (log_control_.filter_from_environment) {
    kCliLog.warn("[log] level changed but {0} is set, so {0} stays in force", kLogFilterVariable);
    return;
  }
  set_log_level(level);
  kCliLog.info("log level set to {}", to_string(level));
}

}  // namespace glanth
