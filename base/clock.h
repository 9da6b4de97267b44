// The monotonic and the real-time clock, and arithmetic on time that saturates where std::chrono overflows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/saturating.h"

namespace glanth {

using namespace std::chrono_literals;

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

inline Instant monotonic_now() {
  return std::chrono::steady_clock::now();
}

// Milliseconds since 1970; 0 for a clock that is set before that.
uint64_t unix_millis_now();

// "2026-01-31T08:15:00.000123Z"
std::string rfc3339_micros(std::chrono::system_clock::time_point time);

// For people to read, cut and never rounded: "1.9s", "1m01s", "3h07m", "1d01h".
std::string format_duration_secs(uint64_t millis);

constexpr Instant saturating_add(Instant start, Duration span) {
  return Instant(Duration(saturating_add(start.time_since_epoch().count(), span.count())));
}

inline Instant from_now(Duration span) {
  return saturating_add(monotonic_now(), span);
}

// Zero once the deadline has passed.
inline Duration time_until(Instant deadline) {
  const Instant now = monotonic_now();
  return deadline > now ? deadline - now : Duration::zero();
}

constexpr Duration from_millis(uint64_t millis) {
  return Duration(saturating_mul(saturating_cast<int64_t>(millis), 1'000'000));
}

// Whole units; 0 for a negative duration.
constexpr uint64_t to_millis(Duration span) {
  return saturating_cast<uint64_t>(span.count() / 1'000'000);
}

constexpr uint64_t to_micros(Duration span) {
  return saturating_cast<uint64_t>(span.count() / 1'000);
}

}  // namespace glanth
