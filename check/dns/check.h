// The `dns` check: one question over UDP or TCP, judged by the response code and the answer section.
#pragma once

#include "check/dns/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> dns_check(const Probe& probe, const DnsOptions& options);

}  // namespace glanth
