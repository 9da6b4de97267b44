#include "daemon/server/run_loop.h"

#include "daemon/server/exit_status.h"
#include "daemon/server/report.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"
#include "runtime/platform/heap.h"

namespace glanth {
namespace {

constexpr Duration kWatchdogPeriod = 1s;
constexpr Duration kTimeToSettle = 5s;
constexpr Duration kTrimPeriod = 60s;

// A load, the rush of first checks and an outage each need far more memory than the daemon does otherwise.
Task<> keep_heap_trimmed() {
  co_await sleep_for(kTimeToSettle);
  while (true) {
    co_await run_blocking(trim_heap);
    co_await sleep_for(kTrimPeriod);
  }
}

}  // namespace

Task<int> RunLoop::run() {
  const auto started = co_await start_up();
  if (!started) {
    kCliLog.error("{}", started.error());
    co_return EXIT_FAILURE;
  }
  if (*started == StartUp::StopRequested) {
    kCliLog.info("stop requested while waiting for the saved state history; exiting");
    co_return EXIT_SUCCESS;
  }
  co_await let_writer_catch_up();
  kCliLog.info("glanth started: {} services, {} backends, store {}", config_->services.size(),
               config_->backend_count(), config_->store.path);
  const Job trimmer(keep_heap_trimmed());
  while (true) {
    switch (co_await next_event()) {
      case Event::WriterEnded:
        kCliLog.error("state writer {}; exiting", writer_.result() ? "ended" : "panicked");
        co_return kExitBroken;
      case Event::DnsListenerEnded: co_await shut_down(); co_return kExitBroken;
      case Event::WatchdogDue: run_watchdog(); break;
      case Event::ReloadRequested: start_reload(); break;
      case Event::ConfigLoaded: co_await finish_reload(); break;
      case Event::StopRequested:
        if (is_reloading()) {
          kCliLog.info("stop requested while reloading; the reload is abandoned");
        }
        load_ = Job();
        co_await shut_down();
        co_return EXIT_SUCCESS;
    }
  }
}

// Whoever reads in the log that a configuration is in force may at once ask DNS about its services.
Task<> RunLoop::let_writer_catch_up() {
  const CatchUp request;
  writer_channel_.send(request);
  co_await race(request.done.wait(), writer_.join());
}

// A SIGHUP during a load stays pending, and starts another once this one's result has been handled.
Task<RunLoop::Event> RunLoop::next_event() {
  // In the order of Event.
  const auto first = co_await race(writer_.join(), watch_dns_listeners(), signals_.stop_request(),
                                   sleep_until(watchdog_due_),
                                   is_reloading() ? never() : signals_.reload_request(), wait_for_load());
  co_return static_cast<Event>(first.index());
}

Task<> RunLoop::watch_dns_listeners() {
  if (!dns_) co_await never();
  const std::string how = co_await dns_->listener_ended();
  kCliLog.error("{}; exiting", how);
}

void RunLoop::run_watchdog() {
  const Instant now = monotonic_now();
  supervisor_->restart_ended_tasks(now);
  watchdog_due_ = now + kWatchdogPeriod;
}

Task<> RunLoop::shut_down() {
  kCliLog.info("shutting down");
  dns_.reset();
  supervisor_.reset();
  writer_channel_.send(Stop{});
  std::ignore = co_await writer_.join();
}

}  // namespace glanth
