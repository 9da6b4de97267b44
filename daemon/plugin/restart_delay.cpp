/*
 * Doubles the wait after each quick failure, giving 1s, 2s, 4s, 8s, 16s, then 30s; a 30s run
 * resets it.
 */
#include "daemon/plugin/restart_delay.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr std::chrono::seconds kMinDelay = 1s;
constexpr std::chrono::seconds kMaxDelay = 30s;
constexpr Duration kStableRun = 30s;

}  // namespace

std::chrono::seconds RestartDelay::after_failure(Duration ran) {
  last_ = ran >= kStableRun ? kMinDelay : std::clamp(last_ * 2, kMinDelay, kMaxDelay);
  return last_;
}

}  // namespace glanth
