// All that a gRPC server sends on its HTTP/2 connection. The call must end when the connection does.
#include "check/grpc/http2_call.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  constexpr size_t kPieceSize = 64;
  grpc::Http2Call call({{":method", "POST"}, {":scheme", "http"}, {":authority", "test"}, {":path", "/"}},
                       grpc::grpc_request_body(""));
  call.take_output();
  for (size_t at = 0; at < input.size() && !call.outcome(); at += kPieceSize) {
    call.receive(input.substr(at, kPieceSize));
    call.take_output();
  }
  if (!call.outcome()) call.end_of_input();
  require(call.outcome().has_value());
  if (const auto& reply = *call.outcome()) std::ignore = grpc::grpc_check_response(*reply);
}

}  // namespace glanth
