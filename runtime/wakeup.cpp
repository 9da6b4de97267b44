/*
 * Carries a wake-up between threads: a flag under a mutex remembers it, and a loop handle tells
 * the notifier where to resume the waiter.
 */
#include "runtime/wakeup.h"

#include <mutex>

#include "runtime/loop.h"

namespace glanth {

struct Wakeup::State {
  bool take_or_register() {
    const std::scoped_lock lock(mutex);
    // One lock covers check and registration, so a notification that comes just before the task
    // suspends still finds the loop to post to.
    if (std::exchange(pending, false)) return true;
    if (!waiting_on) waiting_on = Loop::current().handle();
    return false;
  }

  std::optional<LoopHandle> set() {
    const std::scoped_lock lock(mutex);
    pending = true;
    // Taking the handle out lets further notifications before the next registration post nothing.
    return std::exchange(waiting_on, std::nullopt);
  }

  std::mutex mutex;
  bool pending = false;
  std::optional<LoopHandle> waiting_on;
  WaitQueue queue;  // Touched on the waiter's loop only.
};

Wakeup::Wakeup() : state_(std::make_shared<State>()) {}

void Wakeup::notify() const {
  // The waiter may destroy this Wakeup as soon as it is set.
  const std::shared_ptr<State> state = state_;
  const auto loop = state->set();
  if (!loop) return;
  if (loop->is_current()) {
    state->queue.wake_all();
  } else {
    loop->post([state] { state->queue.wake_all(); });
  }
}

Task<> Wakeup::wait_on(std::shared_ptr<State> state) {
  while (!state->take_or_register()) co_await state->queue.wait();
}

}  // namespace glanth
