// The library's failures, and its result type on the inside, where they are handed on with TRY.
#pragma once

#include "base/result.h"
#include "glanth/lookup_result.h"

namespace glanth {

template <typename T = void>
using ReadResult = Result<T, LookupError>;

template <typename... Args>
std::unexpected<LookupError> unavailable(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(
      LookupError{LookupErrorKind::Unavailable, fmt::format(text, std::forward<Args>(args)...)});
}

template <typename... Args>
std::unexpected<LookupError> incompatible(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(
      LookupError{LookupErrorKind::Incompatible, fmt::format(text, std::forward<Args>(args)...)});
}

inline LookupError no_such_service(std::string_view name) {
  return {LookupErrorKind::NotFound, fmt::format("no service named {}", name)};
}

}  // namespace glanth
