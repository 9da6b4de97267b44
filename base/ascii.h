// Character classes, case, numbers and splitting for protocol text. Nothing here depends on the locale.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glanth {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_alnum(char c) {
  return is_digit(c) || is_alpha(c);
}

// Printable and not a space.
constexpr bool is_graphic(char c) {
  return c > ' ' && c < '\x7F';
}

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view text);

// In lower case, and without one final dot.
std::string normalize_dns_name(std::string_view name);

bool equals_ignoring_case(std::string_view left, std::string_view right);

// The whole text as a number that fits T: digits only, after a minus sign if T is signed.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value, base);
  if (error != std::errc() || end != text.end()) return std::nullopt;
  return value;
}

// As `parse_integer`, but a plus sign may stand before the digits.
template <std::integral T>
std::optional<T> parse_signed_integer(std::string_view text, int base = 10) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  return parse_integer<T>(text, base);
}

// Every piece, the empty ones too: there is always one more than there are separators.
std::vector<std::string_view> split(std::string_view text, char separator);

// What stands before and after the first separator.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        char separator);

std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// Each followed by a line feed.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace glanth
