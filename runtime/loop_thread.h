// A thread that turns a loop of its own.
#pragma once

#include <thread>

#include "runtime/loop.h"
#include "runtime/wakeup.h"

namespace glanth {

class LoopThread {
 public:
  // The name, of at most 15 bytes, is what `top` and debuggers show. Throws when the system refuses.
  explicit LoopThread(const char* name);
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs what was posted before, cancels the detached tasks and waits for the thread.
  ~LoopThread();

  const LoopHandle& handle() const { return handle_; }

  // Runs the task on this thread, until it ends or the loop does.
  void spawn(Task<> task) const;

 private:
  Wakeup stop_;
  LoopHandle handle_;
  std::jthread thread_;
};

}  // namespace glanth
