// The `grpc` check: one call of grpc.health.v1.Health/Check over HTTP/2.
#pragma once

#include "plugin/plugin.h"
#include "tls/options.h"

namespace glanth {

struct GrpcOptions {
  std::string service;  // Empty for the server as a whole.
  std::optional<TlsOptions> tls;
};

GrpcOptions parse_grpc_options(OptionReader& reader);

Task<CheckResult<>> grpc_check(const Probe& probe, const GrpcOptions& options);

}  // namespace glanth
