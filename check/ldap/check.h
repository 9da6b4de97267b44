// The `ldap` check: one simple bind, over TCP, TLS or StartTLS.
#pragma once

#include "check/database/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> ldap_check(const Probe& probe, const DatabaseOptions& options);

}  // namespace glanth
