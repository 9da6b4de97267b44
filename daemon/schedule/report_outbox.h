// Gathers the results of one check loop, so that the writer is woken for many at a time. It belongs to that
// loop.
#pragma once

#include "daemon/store/writer_channel.h"
#include "runtime/task.h"
#include "runtime/wait_queue.h"

namespace glanth {

class ReportOutbox {
 public:
  explicit ReportOutbox(WriterChannel writer) : writer_(std::move(writer)) {}

  // A change of state leaves on the loop's next turn, and takes the others along.
  void add(CheckReport report);

  // Rare, and only adds to a counter, so it need neither wait for others nor keep its place among them.
  void add(CheckNotCounted check) { writer_.send(check); }

  // Sends what is added, for ever.
  Task<> run();

  void flush();

 private:
  Task<> wait_for_state_change();

  WriterChannel writer_;
  CheckReports reports_;
  bool holds_state_change_ = false;
  WaitQueue changed_;
};

}  // namespace glanth
