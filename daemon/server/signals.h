// The signals by which the server is told to reload or to stop. One that arrives while nobody waits for it
// is kept for the next wait.
#pragma once

#include "runtime/signals.h"

namespace glanth {

class ServerSignals {
 public:
  static IoResult<ServerSignals> install();

  // SIGHUP.
  Task<> reload_request() { return hangup_.next(); }

  // SIGTERM or SIGINT.
  Task<> stop_request();

 private:
  ServerSignals(SignalStream hangup, SignalStream terminate, SignalStream interrupt)
      : hangup_(std::move(hangup)), terminate_(std::move(terminate)), interrupt_(std::move(interrupt)) {}

  SignalStream hangup_;
  SignalStream terminate_;
  SignalStream interrupt_;
};

}  // namespace glanth
