/*
 * Runs one health call: connect, negotiate TLS if it is configured, then pass bytes between the
 * connection and an `Http2Call` until that has an outcome. The call object holds all the protocol
 * state, and this code does the I/O. The finished reply goes to `grpc_check_response` for the
 * verdict.
 */
#include "check/grpc/check.h"

#include "check/frame/connection.h"
#include "check/grpc/http2_call.h"

namespace glanth {
namespace {

using namespace grpc;

constexpr std::string_view kPrefix = "query: HTTP/2: ";

Task<CheckResult<>> negotiate_h2(Connection& connection, const Probe& probe, const TlsOptions& tls) {
  CO_TRY_ASSIGN(ClientConfig config, co_await build_client_config(tls, {}, probe.read_limit()));
  config.alpn = {"h2"};
  CO_TRY(co_await tls_connect(connection, probe, config));
  // A handshake can succeed without any ALPN choice, so the result is checked before HTTP/2 is
  // spoken.
  if (connection.stream().alpn() != "h2") co_return fail_down("tls: server did not select h2 (ALPN)");
  co_return {};
}

// The pseudo-header fields must come before the regular ones in HTTP/2, so the order of this list
// matters.
std::vector<HeaderField> request_head(const Probe& probe, const GrpcOptions& options) {
  return {
      {":method", "POST"},
      {":scheme", options.tls ? "https" : "http"},
      {":authority", request_authority(options.tls.value_or(TlsOptions()).server_name, probe.target)},
      {":path", "/grpc.health.v1.Health/Check"},
      {"content-type", "application/grpc"},
      {"te", "trailers"},
      user_agent_field(),
  };
}

Task<CheckResult<GrpcReply>> grpc_health_request(Connection& connection, Http2Call& call) {
  // Output is taken before the outcome is tested, because taking it can itself end the call. It
  // also carries what the session owes the server, such as the acknowledgement of its settings, so
  // it is asked for after every read.
  for (std::string output = call.take_output(); !call.outcome(); output = call.take_output()) {
    // A server that has closed may have answered first, so reading goes on and reports the end.
    std::ignore = co_await connection.send(kPrefix, output);
    CO_TRY_ASSIGN(const size_t count, in_phase(kPrefix, co_await connection.fill()));
    if (count == 0) {
      // This sets an outcome if there is none yet, so the loop ends here at the latest.
      call.end_of_input();
    } else {
      call.receive(connection.take(count));
    }
  }
  const Result<GrpcReply>& reply = *call.outcome();
  if (!reply) co_return fail_down("{}{}", kPrefix, reply.error());
  co_return *reply;
}

}  // namespace

Task<CheckResult<>> grpc_check(const Probe& probe, const GrpcOptions& options) {
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  if (options.tls) CO_TRY(co_await negotiate_h2(connection, probe, *options.tls));
  Http2Call call(request_head(probe, options), grpc_request_body(options.service));
  CO_TRY_ASSIGN(const GrpcReply reply, co_await grpc_health_request(connection, call));
  co_return grpc_check_response(reply);
}

}  // namespace glanth
