// The `pgsql` check: a login and a query, and the role and replication state where they are asked for.
#pragma once

#include "check/database/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> pgsql_check(const Probe& probe, const DatabaseOptions& options);

}  // namespace glanth
