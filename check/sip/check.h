// The `sip` check: one OPTIONS request over UDP, TCP or TLS, judged by the status of its final response.
#pragma once

#include "check/sip/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> sip_check(const Probe& probe, const SipOptions& options);

}  // namespace glanth
