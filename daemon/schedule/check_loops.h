// The threads on which the check tasks run.
#pragma once

#include <deque>

#include "base/address.h"
#include "daemon/schedule/report_outbox.h"
#include "runtime/loop_thread.h"

namespace glanth {

class CheckLoop {
 public:
  explicit CheckLoop(WriterChannel writer);

  // Runs what was posted, hands the writer the results that it still holds, and waits for the thread.
  ~CheckLoop();

  const LoopHandle& handle() const { return thread_.handle(); }

  // For the tasks on this loop.
  ReportOutbox& outbox() { return outbox_; }

 private:
  ReportOutbox outbox_;
  LoopThread thread_;
};

class CheckLoops {
 public:
  explicit CheckLoops(WriterChannel writer) : writer_(std::move(writer)) {}

  // Starts as few loops as that many checks a second need. Only the first call counts, since a connection
  // that a checker keeps must stay on its loop: later work shares the loops that there are. Throws when the
  // system refuses a thread.
  void start_for(double checks_per_second);

  // Always the same for one address. Starts one loop if none has been.
  CheckLoop& loop_for(const SocketAddress& target);

 private:
  WriterChannel writer_;
  std::deque<CheckLoop> loops_;
};

}  // namespace glanth
