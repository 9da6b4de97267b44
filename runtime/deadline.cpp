#include "runtime/deadline.h"

#include "runtime/loop.h"

namespace glanth {
namespace {

struct Alarm : std::suspend_always {
  void await_suspend(std::coroutine_handle<> task) {
    timer.task = task;
    if (due != kNoDeadline) Loop::current().timers().add(timer, due);
  }

  Instant due;
  TimerQueue::Timer timer;
};

}  // namespace

Task<> sleep_until(Instant due) {
  Alarm alarm;
  alarm.due = due;
  co_await alarm;
}

Task<> never() {
  return sleep_until(kNoDeadline);
}

}  // namespace glanth
