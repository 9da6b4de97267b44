// The `radius` check: one Status-Server (RFC 5997) or Access-Request over UDP.
#pragma once

#include "check/radius/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> radius_check(const Probe& probe, const RadiusOptions& options);

}  // namespace glanth
