#include "daemon/log/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/colour.h"
#include "base/fd.h"

namespace glanth {
namespace {

// The filter has a lock of its own, so that events that do not pass never wait for a slow standard error.
std::mutex filter_mutex;
std::optional<LogFilter> filter;

std::mutex output_mutex;
LineStyle style = LineStyle::Text;
std::function<void(const LogEvent&)> diversion;

void set_filter(LogFilter replacement) {
  const std::scoped_lock lock(filter_mutex);
  filter = std::move(replacement);
}

LineStyle text_style() {
  return colour_mode_of(STDERR_FILENO) == ColourMode::On ? LineStyle::ColouredText : LineStyle::Text;
}

}  // namespace

LogControl init_logging() {
  set_log_format(LogFormat::Text);
  const char* directives = std::getenv(kLogFilterVariable);
  const auto chosen = directives ? LogFilter::parse(directives) : std::nullopt;
  set_filter(chosen.value_or(LogFilter(LogLevel::Info)));
  return {.filter_from_environment = chosen.has_value()};
}

void set_log_format(LogFormat format) {
  const std::scoped_lock lock(output_mutex);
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
    std::ignore = write_all(STDERR_FILENO, format_event(event, style));
  }
}

}  // namespace glanth
