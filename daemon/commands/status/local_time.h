// Stored times in the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glanth {

struct LocalTime {
  std::optional<std::string> date;  // "2025-03-01"; none for a time that the system cannot convert.
  std::string time_of_day;          // "14:02:11"; in UTC when there is no date.
};

LocalTime format_local_time(uint64_t unix_millis);

}  // namespace glanth
