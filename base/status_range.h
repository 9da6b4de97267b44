// The response statuses that an `expect_status` option accepts.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/value.h"

namespace glanth {

struct StatusRange {
  uint16_t lo;
  uint16_t hi;

  bool operator==(const StatusRange&) const = default;
};

inline constexpr StatusRange kDefaultHttpStatuses{200, 399};

// Whether white space may stand around a code.
enum class StatusPadding : uint8_t { Allowed, Refused };

// One element of the option: an HTTP status as a number or a text, or the text "lo-hi".
Result<StatusRange> parse_status_range(const Value& element, StatusPadding padding);

bool accepts_status(std::span<const StatusRange> ranges, unsigned status);

}  // namespace glanth
