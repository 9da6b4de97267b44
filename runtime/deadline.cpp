/*
 * Sleeps by queuing a timer on the current loop, with the task to resume stored in it.
 */
#include "runtime/deadline.h"

#include "runtime/loop.h"

namespace glanth {

void Alarm::Sleep::await_suspend(std::coroutine_handle<> task) {
  alarm_.timer_.task = task;
  // With no deadline nothing is queued, so `move_to` finds no timer to move.
  if (due_ != kNoDeadline) Loop::current().timers().add(alarm_.timer_, due_);
}

void Alarm::move_to(Instant due) {
  if (timer_.is_queued()) timer_.move_to(due);
}

Task<> sleep_until(Instant due) {
  Alarm alarm;
  co_await alarm.sleep_until(due);
}

Task<> never() {
  return sleep_until(kNoDeadline);
}

}  // namespace glanth
