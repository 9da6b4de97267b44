// The texts in which a configuration writes durations, sizes, percentages and file modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace glanth {

// "0", or terms such as "500ms", "1.5h" and "1h 30min", below 2^64 seconds in all. What a Duration cannot
// hold is cut to the most whole seconds that it can, keeping the fraction of a second.
std::optional<Duration> parse_duration(std::string_view text);

// "90s", "1.5s", "10.5ms", "250µs", "0ns".
std::string duration_text(Duration duration);

// Bytes, from "64MiB", "512 KiB", "1GiB", "4096B" or "4096".
std::optional<uint64_t> parse_size(std::string_view text);

// The number of "10%" or "2.5 %". It may be negative, infinite or not a number.
std::optional<double> parse_percentage(std::string_view text);

// Octal permission bits, at most "0777".
std::optional<uint32_t> parse_file_mode(std::string_view text);

}  // namespace glanth
