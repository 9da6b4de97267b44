// What a fuzz target supplies, and what it may use.
#pragma once

#include <fmt/core.h>

#include <cstdlib>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>

namespace glanth {

// Each target defines this. No input may make it crash, throw, leak or hang.
void fuzz(std::string_view input);

inline void require(bool property, std::source_location place = std::source_location::current()) {
  if (property) return;
  fmt::print(stderr, "{}:{}: the property does not hold\n", place.file_name(), place.line());
  std::abort();
}

// What a decoder takes must read back the same once it has been written.
void require_round_trip(std::string_view input, auto decode, auto encode) {
  const auto first = decode(input);
  if (!first) return;
  const auto written = encode(*first);
  const auto second = decode(written);
  require(second && encode(*second) == written);
}

// Removes a frame from the input as `read_frame` does from a connection: `frame_size` sees no more bytes than
// it has asked for.
std::optional<std::string_view> take_frame(std::string_view& input, auto frame_size) {
  for (size_t received = 0; received <= input.size();) {
    const auto size = frame_size(input.substr(0, received));
    if (!size) break;
    if (*size <= received) {
      require(*size > 0);
      const std::string_view frame = input.substr(0, *size);
      input.remove_prefix(*size);
      return frame;
    }
    received = *size;
  }
  return std::nullopt;
}

}  // namespace glanth
