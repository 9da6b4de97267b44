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
  // Throws when the system refuses a thread.
  explicit CheckLoops(const WriterChannel& writer);

  // Always the same for one address, so that a connection that a checker keeps stays on its loop.
  CheckLoop& loop_for(const SocketAddress& target);

 private:
  std::deque<CheckLoop> loops_;
};

}  // namespace glanth
