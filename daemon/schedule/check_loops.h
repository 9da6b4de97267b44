// The threads on which the check tasks run.
#pragma once

#include <deque>

#include "base/address.h"
#include "daemon/schedule/report_outbox.h"
#include "runtime/loop_thread.h"
#include "runtime/pulse.h"

namespace glanth {

class CheckLoop {
 public:
  // The pulse beats on the loop, so that others can tell that it turns.
  CheckLoop(WriterChannel writer, std::shared_ptr<Pulse> pulse);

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
  // Each loop adds its pulse to these.
  CheckLoops(WriterChannel writer, std::shared_ptr<Pulses> pulses)
      : writer_(std::move(writer)), pulses_(std::move(pulses)) {}

  // Starts as few loops as that many checks a second need. Only the first call counts, since a connection
  // that a checker keeps must stay on its loop: later work shares the loops that there are. Throws when the
  // system refuses a thread.
  void start_for(double checks_per_second);

  // Always the same for one address. Starts one loop if none has been.
  CheckLoop& loop_for(const SocketAddress& target);

 private:
  WriterChannel writer_;
  std::shared_ptr<Pulses> pulses_;
  std::deque<CheckLoop> loops_;
};

}  // namespace glanth
