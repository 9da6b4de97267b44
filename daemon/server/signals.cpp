/*
 * Gathers the signals that steer the server into streams that its loop can await: SIGHUP apart,
 * SIGTERM and SIGINT as one request to stop.
 */
#include "daemon/server/signals.h"

#include <csignal>

#include "runtime/race.h"

namespace glanth {

// The first stream that fails to install returns its error at once.
IoResult<ServerSignals> ServerSignals::install() {
  TRY_ASSIGN(SignalStream hangup, SignalStream::install(SIGHUP));
  TRY_ASSIGN(SignalStream terminate, SignalStream::install(SIGTERM));
  TRY_ASSIGN(SignalStream interrupt, SignalStream::install(SIGINT));
  return ServerSignals(std::move(hangup), std::move(terminate), std::move(interrupt));
}

Task<> ServerSignals::stop_request() {
  co_await race(terminate_.next(), interrupt_.next());
}

}  // namespace glanth
