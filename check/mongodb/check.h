// The `mongodb` check: hello, a SCRAM-SHA-256 login if there is a user, and the server's role.
#pragma once

#include "check/mongodb/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> mongodb_check(const Probe& probe, const MongodbOptions& options);

}  // namespace glanth
