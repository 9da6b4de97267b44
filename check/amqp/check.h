// The `amqp` check: logs in to an AMQP 0-9-1 broker and opens a virtual host.
#pragma once

#include "check/amqp/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> amqp_check(const Probe& probe, const AmqpOptions& options);

}  // namespace glanth
