// One log event, and the line that it becomes in text and in JSON.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/value.h"
#include "daemon/log/filter.h"

namespace glanth {

struct LogField {
  LogField(std::string_view key, std::string_view text) : name(key), value(std::string(text)) {}
  LogField(std::string_view key, const Printable auto& thing) : LogField(key, thing.to_string()) {}
  template <typename Number>
    requires std::is_arithmetic_v<Number>
  LogField(std::string_view key, Number number) : name(key), value(number) {}

  std::string_view name;
  Value value;
};

struct LogEvent {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
};

enum class LineStyle : uint8_t { Text, ColouredText, Json };

// One line, with its line feed.
std::string format_event(const LogEvent& event, LineStyle style);

}  // namespace glanth
