/*
 * Splits a Unix time in milliseconds into a local date and time of day, with UTC arithmetic as the
 * fallback.
 */
#include "daemon/commands/status/local_time.h"

#include <fmt/core.h>

#include <ctime>

namespace glanth {
namespace {

std::string clock_text(int64_t hours, int64_t minutes, int64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
}

}  // namespace

LocalTime format_local_time(uint64_t unix_millis) {
  constexpr int64_t kFirstYear = 1900;
  const auto seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) {
    // For example, 50,531 seconds past midnight give 14:02:11.
    return {.time_of_day = clock_text(seconds / 3600 % 24, seconds / 60 % 60, seconds % 60)};
  }
  return {
      .date = fmt::format("{:04}-{:02}-{:02}", kFirstYear + local.tm_year, local.tm_mon + 1, local.tm_mday),
      .time_of_day = clock_text(local.tm_hour, local.tm_min, local.tm_sec)};
}

}  // namespace glanth
