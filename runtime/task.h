// The coroutine type. A task starts when it is awaited, and stays on the loop where it started.
//
// Destroying a task cancels it: its locals are destroyed at the point where it waits, which closes its
// sockets, kills its children and cancels the tasks that it awaits. There is no other kind of cancellation.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "runtime/frame_pool.h"

namespace glanth {

// What a task of T leaves behind, where void has to be stored.
template <typename T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

template <typename T>
struct Returns {
  void return_value(T result) { outcome.emplace(std::move(result)); }

  std::optional<T> outcome;
};

template <>
struct Returns<void> {
  void return_void() { outcome.emplace(); }

  std::optional<std::monostate> outcome;
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::Returns<T> {  // NOLINT(readability-identifier-naming)
    struct ResumeAwaiter : std::suspend_always {
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> finished) const noexcept {
        return finished.promise().awaiter;
      }
    };

    static void* operator new(size_t size) { return allocate_frame(size); }
    static void operator delete(void* frame, size_t size) { free_frame(frame, size); }

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    ResumeAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() { exception = std::current_exception(); }

    std::coroutine_handle<> awaiter = std::noop_coroutine();
    std::exception_ptr exception;
  };

  Task() = default;
  Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
  Task& operator=(Task other) noexcept {
    std::swap(frame_, other.frame_);
    return *this;
  }
  ~Task() {
    if (frame_) frame_.destroy();
  }

  bool await_ready() const { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) {
    resume_when_done(awaiter);
    return frame_;
  }
  T await_resume() { return static_cast<T>(take_outcome()); }

  // For the runtime, which drives tasks without awaiting them.
  std::coroutine_handle<> frame() const { return frame_; }
  void resume_when_done(std::coroutine_handle<> awaiter) { frame_.promise().awaiter = awaiter; }
  Outcome<T> take_outcome() {
    if (frame_.promise().exception) std::rethrow_exception(frame_.promise().exception);
    return *std::move(frame_.promise().outcome);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> frame) : frame_(frame) {}

  std::coroutine_handle<promise_type> frame_;
};

// Only inside a catch block.
std::string current_exception_text();

// Turns an exception that escapes the task into its text.
template <typename T>
Task<Result<Outcome<T>>> catch_exceptions(Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return std::monostate();
    } else {
      co_return Result<T>(std::in_place, co_await task);
    }
  } catch (...) {
    co_return Result<Outcome<T>>(std::unexpect, current_exception_text());
  }
}

}  // namespace glanth
