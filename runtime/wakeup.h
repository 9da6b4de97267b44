// A remembered wake-up: any thread may notify, and one task at a time waits, always on the same loop.
// Copies are the same wake-up.
#pragma once

#include <memory>

#include "runtime/task.h"

namespace glanth {

class Wakeup {
 public:
  Wakeup();

  // Notifications that nobody has waited for yet count as one.
  void notify() const;

  Task<> wait() const { return wait_on(state_); }

 private:
  struct State;

  static Task<> wait_on(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace glanth
