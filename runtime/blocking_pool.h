// Threads for work that would stall a loop: reading files, key derivation, store commits.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "runtime/task.h"
#include "runtime/wakeup.h"

namespace glanth {

class BlockingPool {
 public:
  // Makes `threads` now, so that no later job fails for want of one. While jobs wait behind threads that have
  // all been in their jobs a while, as ones that hang on a file are, or have themselves waited a while behind
  // others, it adds threads up to `max_threads`. Those beyond `threads` leave once they have been idle a
  // while; the thread that became idle last takes the next job, so that the others do become idle. A thread
  // that the system refuses, those of a pool made while it refuses them included, is asked for again once
  // `kRefusedThreadWait` has passed, while jobs wait for it, by the process's retries of refused threads
  // (runtime/thread_start.h), and meanwhile the jobs wait for the threads there are.
  explicit BlockingPool(size_t threads) : BlockingPool(threads, threads) {}
  BlockingPool(size_t threads, size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Does not wait for a running job, which may hang on a dead file system.
  ~BlockingPool();

  // Gives what the function returns or throws. When the wait is cancelled, a job that has not begun is
  // skipped and one that has runs on unheard, so the function must own everything that it uses. What it owns
  // is released only when its job leaves the queue, so that a count that it holds bounds the queue too.
  template <typename Function, typename T = std::invoke_result_t<Function&>>
  Task<T> run(Function function) {
    const auto call = std::make_shared<Call<Function, T>>();
    submit([waiting = std::weak_ptr(call), job = std::optional(std::move(function))]() mutable {
      if (const auto wanted = waiting.lock()) wanted->run(job);
    });
    co_await call->done.wait();
    if (call->exception) std::rethrow_exception(call->exception);
    if constexpr (!std::is_void_v<T>) co_return *std::move(call->outcome);
  }

  // Runs the job whether or not anybody waits for it.
  void submit(std::move_only_function<void()> job);

 private:
  template <typename Function, typename T>
  struct Call {
    void run(std::optional<Function>& function) {
      try {
        if constexpr (std::is_void_v<T>) {
          (*function)();
        } else {
          outcome.emplace((*function)());
        }
      } catch (...) {
        exception = std::current_exception();
      }
      function.reset();
      done.notify();
    }

    std::optional<Outcome<T>> outcome;
    std::exception_ptr exception;
    Wakeup done;
  };

  struct Queue;

  std::shared_ptr<Queue> queue_;
};

// The pool that the whole process shares, made by the first call.
BlockingPool& blocking_pool();

// For reads of configured files, each shared by path with SharedCalls so that one is in flight for each file.
// A read that hangs keeps its thread, and the pool grows rather than let another file's read wait behind it:
// it has about as many threads as reads that have stopped answering, however many checks wait for them, and
// reads from a file system that answers share a few.
BlockingPool& file_pool();

// In any pool, and whether or not somebody still waits for it.
bool is_blocking_job_running();

// Counts as a running blocking job while it lives, for threads apart from the pools that run such jobs too.
class RunningJob {
 public:
  RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
  ~RunningJob();
};

template <typename Function>
auto run_blocking(Function function) {
  return blocking_pool().run(std::move(function));
}

}  // namespace glanth
