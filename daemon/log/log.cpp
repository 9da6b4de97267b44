#include "daemon/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/colour.h"
#include "runtime/standard_error.h"

namespace glanth {
namespace {

// The filter has a lock of its own, so that events that do not pass never wait for one being formatted.
std::mutex filter_mutex;
std::optional<LogFilter> filter;

// Read by the standard error writer's thread too.
std::atomic<LineStyle> style = LineStyle::Text;

// Keeps the order of the events in the queue that of their times.
std::mutex output_mutex;
std::function<void(const LogEvent&)> diversion;

void set_filter(LogFilter replacement) {
  const std::scoped_lock lock(filter_mutex);
  filter = std::move(replacement);
}

LineStyle text_style() {
  return colour_mode_of(STDERR_FILENO) == ColourMode::On ? LineStyle::ColouredText : LineStyle::Text;
}

// Written where the events were lost, once standard error's reader has taken those before them.
std::string dropped_events_line(uint64_t count) {
  const auto fields = std::to_array<LogField>({{"count", count}});
  const LogEvent event{std::chrono::system_clock::now(), LogLevel::Warn, "glanth_daemon::log",
                       "log events dropped", fields};
  return format_event(event, style);
}

}  // namespace

// The writer last, so that a refusal of its thread can be logged.
LogControl init_logging() {
  set_log_format(LogFormat::Text);
  const char* directives = std::getenv(kLogFilterVariable);
  const auto chosen = directives ? LogFilter::parse(directives) : std::nullopt;
  set_filter(chosen.value_or(LogFilter(LogLevel::Info)));
  start_standard_error_writer(dropped_events_line);
  return {.filter_from_environment = chosen.has_value()};
}

void set_log_format(LogFormat format) {
  style = format == LogFormat::Json ? LineStyle::Json : text_style();
}

void set_log_level(LogLevel level) {
  set_filter(LogFilter(level));
}

void divert_log(std::function<void(const LogEvent&)> receiver) {
  const std::scoped_lock lock(output_mutex);
  diversion = std::move(receiver);
}

bool Logger::enabled(LogLevel level) const {
  const std::scoped_lock lock(filter_mutex);
  return filter && filter->passes(level, target_);
}

void Logger::write(LogLevel level, std::span<const LogField> fields, std::string_view message) const {
  if (!enabled(level)) return;
  const std::scoped_lock lock(output_mutex);
  const LogEvent event{std::chrono::system_clock::now(), level, target_, message, fields};
  if (diversion) {
    diversion(event);
  } else {
    write_standard_error(format_event(event, style));
  }
}

}  // namespace glanth
