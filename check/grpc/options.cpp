/*
 * Reads the options of the gRPC check, noting errors on the reader while still giving back a whole
 * `GrpcOptions`.
 */
#include "check/grpc/options.h"

namespace glanth {
namespace {

constexpr size_t kMaxServiceSize = 256;

}  // namespace

GrpcOptions parse_grpc_options(OptionReader& reader) {
  reader.reject_unknown_keys({"service", "tls", "tls_verify", "server_name", "ca_file"});
  // No service gives the empty name, for which the request carries no service field.
  GrpcOptions options{.service = reader.string_option("service").value_or("")};
  if (options.service.size() > kMaxServiceSize) {
    reader.add_error("service", fmt::format("must be at most {} bytes", kMaxServiceSize));
  }
  options.tls = parse_tls_options(reader, reader.bool_option("tls", false));
  return options;
}

}  // namespace glanth
