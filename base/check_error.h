// A failed check, in either program: whose fault it is, and a text that begins with the failed phase.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace glanth {

struct CheckError {
  enum class Class : uint8_t {
    Down,   // The target failed or misbehaved.
    Error,  // A local problem, which says nothing about the target.
  };

  Class error_class;
  std::string text;

  bool operator==(const CheckError&) const = default;
};

// For a whole check, success means that the target is up.
template <typename T = void>
using CheckResult = Result<T, CheckError>;

template <typename... Args>
std::unexpected<CheckError> fail_down(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(CheckError{CheckError::Class::Down, fmt::format(text, std::forward<Args>(args)...)});
}

template <typename... Args>
std::unexpected<CheckError> fail_error(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(
      CheckError{CheckError::Class::Error, fmt::format(text, std::forward<Args>(args)...)});
}

// The prefix and the error's text; of class Error for a local failure, otherwise Down.
CheckError classify_io_error(std::string_view prefix, const IoError& error);

}  // namespace glanth
