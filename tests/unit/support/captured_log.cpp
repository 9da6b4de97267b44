/*
 * Diverts log events into a list of lines under a mutex, so that other threads may log while the
 * test takes them.
 */
#include "tests/unit/support/captured_log.h"

#include "base/utf8.h"
#include "daemon/log/log.h"

namespace glanth {

CapturedLog::CapturedLog() {
  set_log_level(LogLevel::Trace);
  divert_log([this](const LogEvent& event) {
    const std::string line = format_event(event, LineStyle::Text);
    const std::scoped_lock lock(mutex_);
    // Cuts off the time, which ends at the first space.
    lines_.emplace_back(trim(std::string_view(line).substr(line.find(' '))));
  });
}

CapturedLog::~CapturedLog() {
  set_log_level(LogLevel::Error);
  divert_log(nullptr);
}

std::vector<std::string> CapturedLog::take() {
  const std::scoped_lock lock(mutex_);
  return std::exchange(lines_, {});
}

}  // namespace glanth
