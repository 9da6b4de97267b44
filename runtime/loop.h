// The event loop. A thread has at most one, and only a LoopHandle may be used from other threads.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "runtime/platform/poller.h"
#include "runtime/task.h"
#include "runtime/timer_queue.h"
#include "runtime/wait_queue.h"

namespace glanth {

class JobSet;

class LoopHandle {
 public:
  // Runs the function on the loop, after those posted before it; drops it if the loop has ended.
  void post(std::move_only_function<void()> function) const;

  bool is_current() const;

 private:
  friend class Loop;
  struct Inbox;

  std::shared_ptr<Inbox> inbox_;
};

class Loop {
 public:
  // Becomes the calling thread's loop. Throws when the system has no descriptors for it.
  Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  static Loop& current();
  const LoopHandle& handle() const { return handle_; }

  // Turns the loop until the task has ended.
  template <typename T>
  T run(Task<T> task) {
    run_until_done(task.frame());
    return task.await_resume();
  }

  // The rest serves the runtime's own awaitables.

  struct Watchers {
    WaitQueue readers;
    WaitQueue writers;
  };

  WaiterList& ready() { return ready_; }
  TimerQueue& timers() { return timers_; }
  Watchers& watchers(int fd);
  Poller& poller();
  JobSet& detached() { return *detached_; }

  // Counts one operation against the running task's turn, and says whether the turn goes on.
  bool spend_turn() { return --turn_left_ > 0; }

 private:
  void run_until_done(std::coroutine_handle<> root);
  void run_ready_tasks();
  void run_posted_functions();
  void wait_for_events();

  LoopHandle handle_;
  WaiterList ready_;
  TimerQueue timers_;
  std::deque<Watchers> watchers_;  // By descriptor, so that a late event finds no freed memory.
  std::vector<Poller::Event> events_;
  std::unique_ptr<JobSet> detached_;
  int turn_left_ = 0;
};

// Lets every other task and timer run first.
inline Enqueue yield() {
  return Enqueue(Loop::current().ready());
}

// Yields once in a while. Whatever may succeed for ever without waiting awaits this first; otherwise an
// endless stream of bytes would keep a time-out from firing.
class [[nodiscard]] Cooperate : public Enqueue {
 public:
  Cooperate() : Enqueue(Loop::current().ready()) {}

  static bool await_ready() { return Loop::current().spend_turn(); }
};

}  // namespace glanth
