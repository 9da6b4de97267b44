// Integer arithmetic that stops at the limits of the type, for numbers that come from outside.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace glanth {

template <std::integral T>
constexpr T saturating_add(T left, std::type_identity_t<T> right) {
  T sum{};
  if (!__builtin_add_overflow(left, right, &sum)) return sum;
  return std::cmp_less(right, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T left, std::type_identity_t<T> right) {
  T difference{};
  if (!__builtin_sub_overflow(left, right, &difference)) return difference;
  return std::cmp_less(right, 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <std::integral T>
constexpr T saturating_mul(T left, std::type_identity_t<T> right) {
  T product{};
  if (!__builtin_mul_overflow(left, right, &product)) return product;
  const bool negative = std::cmp_less(left, 0) != std::cmp_less(right, 0);
  return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral To>
constexpr To saturating_cast(std::integral auto value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  return std::cmp_less(value, 0) ? std::numeric_limits<To>::min() : std::numeric_limits<To>::max();
}

// The absolute value, which the lowest number has too once it is unsigned.
template <std::signed_integral T>
constexpr std::make_unsigned_t<T> magnitude(T value) {
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  return value < 0 ? 0 - bits : bits;
}

}  // namespace glanth
