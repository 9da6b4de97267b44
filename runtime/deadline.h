// Sleeping, and the one way to put a time limit on a task.
#pragma once

#include <optional>

#include "base/clock.h"
#include "runtime/race.h"
#include "runtime/task.h"
#include "runtime/timer_queue.h"

namespace glanth {

inline constexpr Instant kNoDeadline = Instant::max();

// Always suspends, even for an instant that has passed.
Task<> sleep_until(Instant due);

inline Task<> sleep_for(Duration span) {
  return sleep_until(from_now(span));
}

// A sleep whose end can move while a task sleeps in it, for an owner that outlives the sleep. It takes no
// frame of its own, which matters to thousands of check tasks that spend most of their time asleep.
class Alarm {
 public:
  class [[nodiscard]] Sleep : public std::suspend_always {
   public:
    Sleep(Alarm& alarm, Instant due) : alarm_(alarm), due_(due) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep() { alarm_.timer_.leave(); }

    void await_suspend(std::coroutine_handle<> task);

   private:
    Alarm& alarm_;
    Instant due_;
  };

  // Always suspends, even for an instant that has passed. One task at a time.
  Sleep sleep_until(Instant due) { return Sleep(*this, due); }

  // Moves the end of the sleep under way, if it has not ended. A sleep without a deadline stays one.
  void move_to(Instant due);

 private:
  TimerQueue::Timer timer_;
};

// For the arm of a race that is switched off.
Task<> never();

// The task's outcome, or nothing if the deadline came first and cancelled it.
template <typename T>
Task<std::optional<Outcome<T>>> with_deadline(Instant deadline, Task<T> task) {
  auto first = co_await race(std::move(task), sleep_until(deadline));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::optional<Outcome<T>>(std::in_place, std::get<0>(std::move(first)));
}

template <typename T>
Task<std::optional<Outcome<T>>> with_timeout(Duration limit, Task<T> task) {
  return with_deadline(from_now(limit), std::move(task));
}

}  // namespace glanth
