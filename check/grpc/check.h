// The `grpc` check: one call of grpc.health.v1.Health/Check over HTTP/2.
#pragma once

#include "check/grpc/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> grpc_check(const Probe& probe, const GrpcOptions& options);

}  // namespace glanth
