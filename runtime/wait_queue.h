// Where suspended tasks stand. Everything here belongs to one loop's thread.
#pragma once

#include <boost/intrusive/list.hpp>

#include <coroutine>

namespace glanth {

// A suspended task's place in a queue. It lives in the task's frame and leaves the queue when it is
// destroyed, so a cancelled task is never resumed.
struct Waiter : boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
  std::coroutine_handle<> task;
};

using WaiterList = boost::intrusive::list<Waiter, boost::intrusive::constant_time_size<false>>;

// Suspends the awaiting task at the end of a list.
class [[nodiscard]] Enqueue : public std::suspend_always {
 public:
  explicit Enqueue(WaiterList& list) : list_(list) {}

  void await_suspend(std::coroutine_handle<> task) {
    waiter_.task = task;
    list_.push_back(waiter_);
  }

 private:
  WaiterList& list_;
  Waiter waiter_;
};

// A condition variable for the tasks of one loop:  while (!condition) co_await changed.wait();
class WaitQueue {
 public:
  Enqueue wait() { return Enqueue(waiters_); }

  // The tasks run on the loop's next turn, not inside this call.
  void wake_all();

 private:
  WaiterList waiters_;
};

}  // namespace glanth
