/*
 * Steers a check task from outside by posting to its loop, where it starts, updates and stops,
 * while the seat books its cost on that loop.
 */
#include "daemon/schedule/check_handle.h"

namespace glanth {

// A cost of 2 at an interval of 4s gives 0.5.
double loop_cost_per_second(const SharedChecker& checker, const ServiceSettings& settings) {
  // A configuration made without its checkers costs what plain checks do.
  const double each = checker ? checker->loop_cost() : 1;
  return each / std::chrono::duration<double>(settings.interval).count();
}

CheckHandle::CheckHandle(CheckLoops& loops, CheckAssignment assignment)
    : seat_(loops.seat_for(assignment.target,
                           loop_cost_per_second(assignment.service->checker, assignment.service->settings))),
      task_(std::make_shared<CheckTask>(std::move(assignment), seat_.loop().outbox())) {
  // The posted call shares the task and keeps it alive until it has run.
  seat_.loop().handle().post([task = task_] { task->start(); });
}

CheckHandle::~CheckHandle() {
  // Posted before `seat_` is destroyed, which then gives up the target's place.
  seat_.loop().handle().post([task = std::move(task_)] { task->stop(); });
}

void CheckHandle::update(std::shared_ptr<const CheckedService> service) {
  seat_.set_cost(loop_cost_per_second(service->checker, service->settings));
  seat_.loop().handle().post([task = task_, service = std::move(service)] { task->update(service); });
}

}  // namespace glanth
