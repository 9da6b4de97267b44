// Log levels, and the filter that decides by level and target which events are written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace glanth {

enum class LogLevel : uint8_t { Trace, Debug, Info, Warn, Error };

// "trace", "debug", "info", "warn" or "error".
std::string_view to_string(LogLevel level);
std::optional<LogLevel> parse_log_level(std::string_view word);

class LogFilter {
 public:
  explicit LogFilter(LogLevel level);

  // Directives `level` or `target=level`, joined by commas. The longest target that begins an event's target
  // decides. No directive at all passes errors only.
  static std::optional<LogFilter> parse(std::string_view directives);

  bool passes(LogLevel level, std::string_view target) const;

 private:
  LogFilter() = default;

  // No level stands for "off".
  std::map<std::string, std::optional<LogLevel>, std::greater<>> lowest_by_prefix_;
};

}  // namespace glanth
