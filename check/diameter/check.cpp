#include "check/diameter/check.h"

#include <algorithm>

#include "check/diameter/requests.h"
#include "check/diameter/result_code.h"
#include "check/frame/framing.h"
#include "runtime/deadline.h"
#include "runtime/job.h"

namespace glanth {
namespace {

constexpr Duration kDisconnectWait = 200ms;
constexpr size_t kMaxAnswerSize = 65536;

// The certificate files are read first, so that a local problem shows even while the peer is unreachable.
Task<CheckResult<Connection>> connect(const Probe& probe, const DiameterOptions& options) {
  if (!options.tls) co_return co_await tcp_connect(probe.target);
  CO_TRY_ASSIGN(const ClientConfig config,
                co_await build_client_config(*options.tls, options.client_certificate, probe.read_limit()));
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  CO_TRY(co_await tls_connect(connection, probe, config));
  co_return connection;
}

// Passes over whatever is not the answer, such as the peer's own watchdog requests.
Task<CheckResult<>> exchange(Connection& connection, DiameterRequest request, std::string_view answer_name) {
  const std::string answer_prefix = fmt::format("{}: ", answer_name);
  const Framing framing{.frame_size = diameter_check_header,
                        .max_frame = kMaxAnswerSize,
                        .closed = "connection closed by peer",
                        .too_large = "message longer than 65536 bytes",
                        .closed_prefix = answer_prefix,
                        .reset_is_close = true};
  CO_TRY(co_await connection.send("query: ", diameter_encode(request)));
  while (true) {
    CO_TRY_ASSIGN(const std::string bytes, co_await read_frame(connection, framing, "query: "));
    CO_TRY_ASSIGN(const DiameterMessage message, diameter_decode(bytes));
    if (message.answers(request)) co_return diameter_result_code(message, answer_name);
  }
}

// Without the request, the peer would take the close for a failure (RFC 6733, section 5.4).
Task<> diameter_disconnect_task(Connection connection, DiameterRequest request, Duration wait) {
  co_await with_timeout(wait, exchange(connection, std::move(request), "dpa"));
  co_await with_timeout(wait, connection.stream().shut_down());
}

}  // namespace

Task<CheckResult<>> diameter_check(const Probe& probe, const DiameterOptions& options) {
  CO_TRY_ASSIGN(Connection connection, co_await connect(probe, options));
  CO_TRY_ASSIGN(const SocketAddress local, connection.local_address());
  const DiameterIds ids = diameter_random_ids();
  CO_TRY(co_await exchange(connection, diameter_cer(options, local.ip, ids), "cea"));

  // Just ahead of the runner, which would drop the connection: a silent peer is told of the disconnect too.
  const auto verdict = co_await with_deadline(probe.deadline - 1ns,
                                              exchange(connection, diameter_dwr(options, ids.next()), "dwa"));
  const Duration wait = std::min(time_until(probe.deadline), kDisconnectWait);
  detach(diameter_disconnect_task(std::move(connection), diameter_dpr(options, ids.next().next()), wait));
  co_return verdict.value_or(fail_down("timeout"));
}

}  // namespace glanth
