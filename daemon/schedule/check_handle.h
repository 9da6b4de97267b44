// Owns a check task from another thread than the task's own.
#pragma once

#include <memory>

#include "daemon/schedule/check_loops.h"
#include "daemon/schedule/check_task.h"

namespace glanth {

// What the checks of one backend of the service cost their loop a second.
double loop_cost_per_second(const SharedChecker& checker, const ServiceSettings& settings);

class CheckHandle {
 public:
  // Starts the task on a loop that has room for it. The loops must outlive the handle.
  CheckHandle(CheckLoops& loops, CheckAssignment assignment);
  CheckHandle(const CheckHandle&) = delete;
  CheckHandle& operator=(const CheckHandle&) = delete;

  // Asks the task to stop, which may report one more result first.
  ~CheckHandle();

  void update(std::shared_ptr<const CheckedService> service);
  bool has_ended() const { return task_->has_ended(); }

 private:
  CheckSeat seat_;
  std::shared_ptr<CheckTask> task_;
};

}  // namespace glanth
