#include "daemon/peers/secret_watch.h"

#include "daemon/peers/log.h"
#include "runtime/async_fd.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

constexpr std::chrono::milliseconds kSlowStart = 200ms;

// An editor or a deployment tool makes several changes in a row.
constexpr Duration kBurst = 50ms;

Task<Result<>> next_change(FileWatch& watch, AsyncFd& events) {
  while (true) {
    CO_TRY_ASSIGN(const bool changed, watch.take_events());
    if (changed) co_return {};
    const IoResult<> ready = co_await events.wait(Direction::Read);
    if (!ready) co_return fail("cannot wait for events: {}", ready.error());
  }
}

}  // namespace

SecretWatch::SecretWatch(std::string path) : path_(std::move(path)), job_(run()) {}

Task<> SecretWatch::run() {
  Job slow_start(warn_of_slow_start());
  auto watch = co_await run_blocking([path = path_] { return FileWatch::open(path); });
  slow_start = Job();
  if (!watch) {
    kPeerTaskLog.info("peers.secret_file: cannot watch {}: {}; reading it before every heartbeat instead",
                      path_, watch.error());
    co_return;
  }
  working_ = true;
  const Result<> ended = co_await follow(std::make_shared<FileWatch>(*std::move(watch)));
  working_ = false;
  changed_.notify();
  kPeerTaskLog.info(
      "peers.secret_file: the watch of {} stopped working: {}; reading it before every heartbeat instead",
      path_, ended.error());
}

Task<> SecretWatch::warn_of_slow_start() const {
  co_await sleep_for(kSlowStart);
  kPeerTaskLog.info(
      "peers.secret_file: the watch of {} is not ready after {}ms; reading it before every heartbeat until "
      "it is",
      path_, kSlowStart.count());
}

// Ends only by failing. The watch is shared with the blocking pool, where it may outlive this task.
Task<Result<>> SecretWatch::follow(std::shared_ptr<FileWatch> watch) {
  CO_TRY_ASSIGN(Fd descriptor, watch->events());
  AsyncFd events(std::move(descriptor));
  while (true) {
    changed_.notify();
    CO_TRY(co_await next_change(*watch, events));
    co_await sleep_for(kBurst);
    CO_TRY(watch->take_events());
    CO_TRY(co_await run_blocking([watch] { return watch->rearm(); }));
  }
}

}  // namespace glanth
