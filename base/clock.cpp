#include "base/clock.h"

#include <fmt/core.h>

#include <ctime>

namespace glanth {

uint64_t unix_millis_now() {
  return to_millis(std::chrono::system_clock::now().time_since_epoch());
}

std::string rfc3339_micros(std::chrono::system_clock::time_point time) {
  const auto second = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t since_epoch = std::chrono::system_clock::to_time_t(second);
  std::tm utc{};
  gmtime_r(&since_epoch, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, to_micros(time - second));
}

}  // namespace glanth
