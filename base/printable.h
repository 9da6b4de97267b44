// Lets fmt print every type of ours that has a `to_string()` member.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <string_view>

namespace glanth {

template <typename T>
concept Printable = requires(const T& value) {
  { value.to_string() } -> std::convertible_to<std::string_view>;
};

}  // namespace glanth

template <glanth::Printable T>
struct fmt::formatter<T> : fmt::formatter<fmt::string_view> {
  auto format(const T& value, format_context& context) const {
    return formatter<fmt::string_view>::format(value.to_string(), context);
  }
};
