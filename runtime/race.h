// The one way to wait for several events.
#pragma once

#include <tuple>
#include <utility>
#include <variant>

#include "runtime/task.h"

namespace glanth {

template <typename... Ts>
class [[nodiscard]] Race {
 public:
  using Winner = std::variant<Outcome<Ts>...>;

  explicit Race(Task<Ts>... tasks) : tasks_(std::move(tasks)...) {}

  bool await_ready() {
    return std::apply([](auto&... task) { return ((task.frame().resume(), task.frame().done()) || ...); },
                      tasks_);
  }

  void await_suspend(std::coroutine_handle<> awaiter) {
    std::apply([=](auto&... task) { (task.resume_when_done(awaiter), ...); }, tasks_);
  }

  Winner await_resume() {
    auto tasks = std::move(tasks_);
    return take_winner<0>(tasks);
  }

 private:
  template <size_t Index>
  static Winner take_winner(std::tuple<Task<Ts>...>& tasks) {
    auto& task = std::get<Index>(tasks);
    if constexpr (Index + 1 < sizeof...(Ts)) {
      if (!task.frame().done()) return take_winner<Index + 1>(tasks);
    }
    return Winner(std::in_place_index<Index>, task.take_outcome());
  }

  std::tuple<Task<Ts>...> tasks_;
};

// Starts the tasks in order and gives the outcome of the first to end, at that task's index in a variant.
// The others are cancelled before anything else runs, so a receive or a read that loses has taken nothing.
// Of tasks that are ready from the start the earliest wins: put what must not starve first.
template <typename... Ts>
Race<Ts...> race(Task<Ts>... tasks) {
  return Race<Ts...>(std::move(tasks)...);
}

}  // namespace glanth
