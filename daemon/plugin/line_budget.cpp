#include "daemon/plugin/line_budget.h"

#include <algorithm>

#include "daemon/plugin/log.h"

namespace glanth {

bool LineBudget::admit(Instant now) {
  const std::chrono::duration<double> elapsed = now - std::exchange(last_, now);
  tokens_ = std::min<double>(tokens_ + kPerSecond * elapsed.count(), kBurst);
  if (tokens_ < 1) {
    ++suppressed_;
    return false;
  }
  tokens_ -= 1;
  report_suppressed_lines();
  return true;
}

void LineBudget::report_suppressed_lines() {
  if (suppressed_ == 0) return;
  kPluginLog.warn({{"plugin", plugin_}},
                  "plugin {}: suppressed {} {} lines (more than {} at once or {} a second)", plugin_,
                  suppressed_, kind_, kBurst, kPerSecond);
  suppressed_ = 0;
}

}  // namespace glanth
