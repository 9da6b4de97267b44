// A Unix signal as something that a task waits for.
#pragma once

#include "runtime/async_fd.h"

namespace glanth {

class SignalStream {
 public:
  // Catches the signal for the rest of the process's life. A signal has one stream at a time.
  static IoResult<SignalStream> install(int signal);

  // Signals that arrived since the last call count as one. Cancelling the wait loses none.
  Task<> next();

 private:
  explicit SignalStream(AsyncFd pipe) : pipe_(std::move(pipe)) {}

  AsyncFd pipe_;
};

}  // namespace glanth
