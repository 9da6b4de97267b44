// The `diameter` check: a capabilities exchange and a watchdog exchange, as a client node makes them.
#pragma once

#include "check/diameter/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> diameter_check(const Probe& probe, const DiameterOptions& options);

}  // namespace glanth
