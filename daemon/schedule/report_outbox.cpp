#include "daemon/schedule/report_outbox.h"

#include "runtime/deadline.h"

namespace glanth {
namespace {

// Short beside the heartbeat, which is what carries such a result to the store.
constexpr Duration kMaxHold = 50ms;

}  // namespace

void ReportOutbox::add(CheckReport report) {
  if (reports_.empty() || report.from) changed_.wake_all();
  holds_state_change_ |= report.from.has_value();
  reports_.push_back(std::move(report));
}

Task<> ReportOutbox::run() {
  while (true) {
    while (reports_.empty()) co_await changed_.wait();
    co_await with_timeout(kMaxHold, wait_for_state_change());
    flush();
  }
}

Task<> ReportOutbox::wait_for_state_change() {
  while (!holds_state_change_) co_await changed_.wait();
}

void ReportOutbox::flush() {
  holds_state_change_ = false;
  if (!reports_.empty()) writer_.send(std::exchange(reports_, {}));
}

}  // namespace glanth
