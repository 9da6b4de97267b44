// The `redis` check: AUTH, PING, and ROLE and INFO where a role and a lag are asked for.
#pragma once

#include "check/database/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> redis_check(const Probe& probe, const DatabaseOptions& options);

}  // namespace glanth
