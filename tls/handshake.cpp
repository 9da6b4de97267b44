/*
 * Runs a stream's TLS handshake under a deadline and sorts a failure into silence, a closed
 * connection or another I/O error, each worded differently.
 */
#include "tls/handshake.h"

#include "runtime/deadline.h"

namespace glanth {
namespace {

bool is_closed_connection(const IoError& error) {
  return error.kind() == IoError::Kind::UnexpectedEof || error.is(ECONNRESET) || error.is(ECONNABORTED) ||
         error.is(EPIPE);
}

}  // namespace

Task<CheckResult<>> tls_handshake(Stream& stream, const ClientConfig& config, IpAddress target,
                                  Instant deadline) {
  // The outer result fails when the deadline passes first; the inner one is the handshake's own
  // outcome.
  const auto result = co_await with_deadline(deadline, stream.start_tls(config, target));
  if (!result) co_return fail_down("tls: no answer to the TLS handshake (does the port speak TLS?)");
  if (*result) co_return {};
  if (is_closed_connection(result->error())) {
    co_return fail_down(
        "tls: connection closed during the TLS handshake (does the server have a certificate?)");
  }
  co_return std::unexpected(classify_io_error("tls: ", result->error()));
}

}  // namespace glanth
