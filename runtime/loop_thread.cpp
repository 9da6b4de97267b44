/*
 * Starts a thread that makes its own loop, hands the handle back through a promise, and turns
 * until stop_ is notified.
 */
#include "runtime/loop_thread.h"

#include <pthread.h>

#include <future>

#include "runtime/job.h"
#include "runtime/thread_start.h"

namespace glanth {

LoopThread::LoopThread(const char* name) {
  std::promise<LoopHandle> promise;
  auto started = promise.get_future();
  thread_ = start_needed_thread("a loop", [name, stop = stop_, promise = std::move(promise)]() mutable {
    ::pthread_setname_np(::pthread_self(), name);
    std::optional<Loop> loop;
    try {
      promise.set_value(loop.emplace().handle());
    } catch (const std::exception&) {
      promise.set_exception(std::current_exception());
      return;
    }
    loop->run(stop.wait());
  });
  // Waits until the loop exists, or rethrows what kept it from being made.
  handle_ = started.get();
}

LoopThread::~LoopThread() {
  // Notifies on the loop's own thread. Then thread_, declared last, is destroyed first, which
  // joins it.
  handle_.post([stop = stop_] { stop.notify(); });
}

void LoopThread::spawn(Task<> task) const {
  handle_.post([posted = std::move(task)]() mutable { detach(std::move(posted)); });
}

}  // namespace glanth
