// The options of the `grpc` check.
#pragma once

#include <optional>
#include <string>

#include "base/options.h"
#include "tls/options.h"

namespace glanth {

struct GrpcOptions {
  std::string service;  // Empty for the server as a whole.
  std::optional<TlsOptions> tls;
};

GrpcOptions parse_grpc_options(OptionReader& reader);

}  // namespace glanth
