// The two messages of the gRPC health checking protocol, and the verdict on a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/check_error.h"

namespace glanth::grpc {

// More than the largest message and its prefix. The rest of a body is dropped.
inline constexpr size_t kKeptBodySize = 65542;

// The first value of each field that matters, in one block of header fields.
struct ReplyFields {
  std::optional<std::string> content_type;
  std::optional<std::string> grpc_status;
  std::optional<std::string> grpc_message;

  void add(std::string_view name, std::string_view value);
};

struct GrpcReply {
  uint16_t status = 0;
  ReplyFields headers;
  ReplyFields trailers;
  std::string body;
};

std::string grpc_request_body(std::string_view service);

CheckResult<> grpc_check_response(const GrpcReply& reply);

}  // namespace glanth::grpc
