// Owns a check task from another thread than the task's own.
#pragma once

#include <memory>

#include "daemon/schedule/check_loops.h"
#include "daemon/schedule/check_task.h"

namespace glanth {

class CheckHandle {
 public:
  // Starts the task. The loop must outlive the handle.
  CheckHandle(CheckLoop& loop, CheckAssignment assignment);
  CheckHandle(const CheckHandle&) = delete;
  CheckHandle& operator=(const CheckHandle&) = delete;

  // Asks the task to stop, which may report one more result first.
  ~CheckHandle();

  void update(std::shared_ptr<const CheckedService> service);
  bool has_ended() const { return task_->has_ended(); }

 private:
  CheckLoop& loop_;
  std::shared_ptr<CheckTask> task_;
};

}  // namespace glanth
