#include "daemon/server/server.h"

#include "base/display.h"
#include "daemon/log/thread_refusals.h"
#include "daemon/server/exit_status.h"
#include "daemon/server/load.h"
#include "daemon/server/report.h"
#include "daemon/server/run_loop.h"
#include "daemon/server/signals.h"
#include "runtime/blocking_pool.h"
#include "runtime/platform/heap.h"
#include "runtime/race.h"
#include "runtime/start_lanes.h"

namespace glanth {
namespace {

// The files that were read are logged in the configured form, but before the configured level can hide them.
void apply_log_settings(const LogConfig& log, LogControl control, const std::vector<FileRead>& files_read) {
  set_log_format(log.format);
  log_config_file_read(files_read);
  if (!control.filter_from_environment) set_log_level(log.level);
}

constexpr Logger kStartLog("glanth_daemon::start");

// Every later start of the program waits behind it, and a check of that program ends at its time-out. The
// text names the bound that it passed, which is what the docs name, however long ago the start began.
void log_slow_start(std::string_view program, Duration /*running*/) {
  const std::string path = display_safe(program);
  kStartLog.warn({{"program", path}}, "the start of {} has not returned after {}s; is its file system hung?",
                 path, std::chrono::duration_cast<std::chrono::seconds>(kSlowStart).count());
}

}  // namespace

Task<int> run_server(std::string config_path) {
  set_slow_start_notice(log_slow_start);
  log_thread_refusals();
  const LogControl log_control = init_logging();
  auto signals = ServerSignals::install();
  if (!signals) {
    kCliLog.error("cannot install signal handlers");
    co_return EXIT_FAILURE;
  }

  auto first = co_await race(signals->stop_request(), reload_config(config_path, nullptr, PluginSet()));
  LoadResult* load = std::get_if<LoadResult>(&first);
  if (!load) {
    kCliLog.info("stop requested while starting; exiting");
    co_return EXIT_SUCCESS;
  }
  log_config_warnings(load->notes);
  if (!load->outcome) {
    co_await load->plugins.stop();
    if (load->unfinished) {
      report_unfinished_load(config_path, *load->unfinished);
      co_return kExitUnfinished;
    }
    report_config_problems(config_path, load->outcome.error());
    co_return kExitInvalid;
  }

  apply_log_settings(load->outcome->log, log_control, load->files_read);
  // The files as read, kept for check-config's printout, would stay beside the configuration for the daemon's
  // whole life; a reload reads its own.
  load->loaded.reset();
  // What the load freed is free only to the pool threads that freed it, while the daemon's own structures are
  // made on this one.
  co_await run_blocking(trim_heap);
  const int status = co_await RunLoop(config_path, *std::move(load->outcome), std::move(load->warnings),
                                      load->plugins, *signals, log_control)
                         .run();
  co_await load->plugins.stop();
  co_return status;
}

}  // namespace glanth
