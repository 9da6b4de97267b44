#include "check/frame/connection.h"

#include <netinet/tcp.h>

#include <array>

#include "runtime/socket.h"
#include "tls/handshake.h"

namespace glanth {

CheckResult<SocketAddress> Connection::local_address() const {
  return in_phase("connect: ", glanth::local_address(stream_.fd()));
}

std::string Connection::take(size_t size) {
  std::string taken = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return taken;
}

Task<IoResult<size_t>> Connection::fill(size_t most) {
  std::array<char, kReadSize> chunk;
  CO_TRY_ASSIGN(const size_t count,
                co_await stream_.read_some(std::span(chunk.data(), std::min(most, kReadSize))));
  buffer_.append(chunk.data(), count);
  co_return count;
}

Task<IoResult<>> Connection::fill_to(size_t size) {
  while (buffer_.size() < size) {
    CO_TRY_ASSIGN(const size_t count, co_await fill(size - buffer_.size()));
    if (count == 0) co_return std::unexpected(IoError::unexpected_eof());
  }
  co_return {};
}

Task<CheckResult<>> Connection::send(std::string_view prefix, std::string_view bytes) {
  co_return in_phase(prefix, co_await stream_.write_all(bytes));
}

Task<CheckResult<Connection>> tcp_connect(SocketAddress target) {
  CO_TRY_ASSIGN(AsyncFd socket, in_phase("connect: ", co_await connect_tcp(target)));
  std::ignore = set_socket_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  co_return Connection(Stream(std::move(socket)));
}

Task<CheckResult<>> tls_connect(Connection& connection, const Probe& probe, const ClientConfig& config) {
  const Instant deadline = from_now(handshake_allowance(time_until(probe.deadline)));
  co_return co_await tls_handshake(connection.stream(), config, probe.target.ip, deadline);
}

Task<CheckResult<>> tls_connect(Connection& connection, const Probe& probe, const TlsOptions& tls) {
  CO_TRY_ASSIGN(const ClientConfig config, co_await build_client_config(tls, {}, probe.read_limit()));
  co_return co_await tls_connect(connection, probe, config);
}

Task<CheckResult<Connection>> timed_connect(const Probe& probe, const std::optional<TlsOptions>& tls) {
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  if (tls) CO_TRY(co_await tls_connect(connection, probe, *tls));
  co_return connection;
}

}  // namespace glanth
