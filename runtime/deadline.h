// Sleeping, and the one way to put a time limit on a task.
#pragma once

#include <optional>

#include "base/clock.h"
#include "runtime/race.h"
#include "runtime/task.h"

namespace glanth {

inline constexpr Instant kNoDeadline = Instant::max();

// Always suspends, even for an instant that has passed.
Task<> sleep_until(Instant due);

inline Task<> sleep_for(Duration span) {
  return sleep_until(from_now(span));
}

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
