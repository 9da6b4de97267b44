/*
 * Turns a replica's measured lag into a pass or a failure.
 */
#include "check/database/lag.h"

#include <cmath>

namespace glanth {

CheckResult<> lag_verdict(std::optional<double> lag, uint64_t max_lag) {
  if (!lag) return fail_down("replication: lag unknown");
  if (*lag <= 0 || std::isnan(*lag)) return {};
  // Converting a double of 2^64 or more would be undefined. A lag of 30.9 becomes 30 and passes a
  // maximum of 30.
  const uint64_t seconds = *lag < 0x1p64 ? static_cast<uint64_t>(*lag) : UINT64_MAX;
  if (seconds > max_lag) return fail_down("replication: {}s behind, max {}s", seconds, max_lag);
  return {};
}

}  // namespace glanth
