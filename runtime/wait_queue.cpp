/*
 * Wakes waiters by relinking them, in order, onto the current loop's ready list.
 */
#include "runtime/wait_queue.h"

#include "runtime/loop.h"

namespace glanth {

void WaitQueue::wake_all() {
  if (waiters_.empty()) return;
  WaiterList& ready = Loop::current().ready();
  ready.splice(ready.end(), waiters_);
}

}  // namespace glanth
