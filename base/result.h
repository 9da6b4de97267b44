// Failures as values: the result type, and the macros that hand a failure on to the caller.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <utility>

namespace glanth {

// The default error is a lower-case sentence that names what failed.
template <typename T = void, typename Error = std::string>
using Result = std::expected<T, Error>;

template <typename... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(fmt::format(text, std::forward<Args>(args)...));
}

}  // namespace glanth

//   TRY(flush());                              CO_TRY(co_await flush());
//   TRY_ASSIGN(const auto size, measure());    CO_TRY_ASSIGN(const auto size, co_await measure());
#define TRY(...) GLANTH_TRY(return, __VA_ARGS__)
#define CO_TRY(...) GLANTH_TRY(co_return, __VA_ARGS__)
#define TRY_ASSIGN(target, ...) GLANTH_TRY_ASSIGN(return, GLANTH_JOIN(tried_, __LINE__), target, __VA_ARGS__)
#define CO_TRY_ASSIGN(target, ...) \
  GLANTH_TRY_ASSIGN(co_return, GLANTH_JOIN(tried_, __LINE__), target, __VA_ARGS__)

#define GLANTH_TRY(leave, ...)                                                               \
  do {                                                                                       \
    if (auto tried = (__VA_ARGS__); !tried) leave std::unexpected(std::move(tried).error()); \
  } while (false)

#define GLANTH_TRY_ASSIGN(leave, tried, target, ...)             \
  auto tried = (__VA_ARGS__);                                    \
  if (!(tried)) leave std::unexpected(std::move(tried).error()); \
  target = *std::move(tried)

#define GLANTH_JOIN(left, right) GLANTH_JOIN_EXPANDED(left, right)
#define GLANTH_JOIN_EXPANDED(left, right) left##right
