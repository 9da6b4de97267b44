#include "daemon/schedule/check_handle.h"

namespace glanth {

CheckHandle::CheckHandle(CheckLoop& loop, CheckAssignment assignment)
    : loop_(loop), task_(std::make_shared<CheckTask>(std::move(assignment), loop.outbox())) {
  loop_.handle().post([task = task_] { task->start(); });
}

CheckHandle::~CheckHandle() {
  loop_.handle().post([task = std::move(task_)] { task->stop(); });
}

void CheckHandle::update(std::shared_ptr<const CheckedService> service) {
  loop_.handle().post([task = task_, service = std::move(service)] { task->update(service); });
}

}  // namespace glanth
