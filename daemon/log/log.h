// The daemon's log, on standard error. Any thread may write to it. Until `init_logging` nothing is written.
//
//   constexpr Logger kLog("glanth_daemon::dns");
//   kLog.warn({{"service", name}, {"failures", 3}}, "cannot answer: {}", error);
#pragma once

#include <fmt/core.h>

#include <functional>
#include <initializer_list>
#include <span>

#include "daemon/log/event.h"
#include "daemon/log/filter.h"

namespace glanth {

inline constexpr const char* kLogFilterVariable = "GLANTH_LOG";

enum class LogFormat : uint8_t { Text, Json };

struct LogControl {
  // The configured level must then be left unapplied.
  bool filter_from_environment = false;
};

// Starts the log in text form, with the filter of GLANTH_LOG if that is usable, otherwise at level info.
LogControl init_logging();

void set_log_format(LogFormat format);
void set_log_level(LogLevel level);

// Hands the events that pass to the function instead of standard error; an empty one undoes that.
void divert_log(std::function<void(const LogEvent&)> receiver);

class Logger {
 public:
  using Fields = std::initializer_list<LogField>;

  explicit constexpr Logger(std::string_view target) : target_(target) {}

  bool enabled(LogLevel level) const;
  void write(LogLevel level, std::span<const LogField> fields, std::string_view message) const;

#define GLANTH_LOG_METHODS(name, level)                                                       \
  template <typename... Args>                                                                 \
  void name(Fields fields, fmt::format_string<Args...> text, Args&&... args) const {          \
    if (enabled(level)) write(level, fields, fmt::format(text, std::forward<Args>(args)...)); \
  }                                                                                           \
  template <typename... Args>                                                                 \
  void name(fmt::format_string<Args...> text, Args&&... args) const {                         \
    name(Fields(), text, std::forward<Args>(args)...);                                        \
  }

  GLANTH_LOG_METHODS(trace, LogLevel::Trace)
  GLANTH_LOG_METHODS(debug, LogLevel::Debug)
  GLANTH_LOG_METHODS(info, LogLevel::Info)
  GLANTH_LOG_METHODS(warn, LogLevel::Warn)
  GLANTH_LOG_METHODS(error, LogLevel::Error)
#undef GLANTH_LOG_METHODS

 private:
  std::string_view target_;
};

}  // namespace glanth
