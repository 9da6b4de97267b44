#include "base/decimal.h"

#include <fmt/core.h>

#include <array>
#include <charconv>

namespace glanth {

std::string shortest_decimal(double number) {
  constexpr size_t kRoomForAnyDouble = 350;
  std::array<char, kRoomForAnyDouble> text;
  return {text.begin(), std::to_chars(text.begin(), text.end(), number, std::chars_format::fixed).ptr};
}

std::string rounded_seconds(uint64_t millis) {
  constexpr double kMillisPerSecond = 1e3;
  return fmt::format("{:.1f}", static_cast<double>(millis) / kMillisPerSecond);
}

}  // namespace glanth
