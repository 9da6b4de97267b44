#include "tls/stream.h"

#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "base/bytes.h"
#include "runtime/socket.h"

namespace glanth {
namespace {

IoError failure_of(const SSL* session, int code) {
  if (code == SSL_ERROR_SYSCALL && errno != 0) return IoError::from_errno();
  if (code == SSL_ERROR_SYSCALL || ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return IoError::unexpected_eof("peer closed connection without sending TLS close_notify");
  }
  return IoError::tls(tls_failure_text(session));
}

}  // namespace

// Gives the call's count, which is 0 once the peer has sent close-notify.
template <typename Call>
Task<IoResult<size_t>> Stream::retry_tls(Call call) {
  while (true) {
    co_await Cooperate();
    ERR_clear_error();
    errno = 0;
    const int count = call(session_.get());
    if (count > 0) co_return count;

    const int code = SSL_get_error(session_.get(), count);
    if (code == SSL_ERROR_ZERO_RETURN) co_return 0;
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      co_return std::unexpected(failure_of(session_.get(), code));
    }
    // The library also asks to be called again after a record without data, when the socket may hold more.
    if (errno == EAGAIN) {
      CO_TRY(co_await socket_.wait(code == SSL_ERROR_WANT_READ ? Direction::Read : Direction::Write));
    }
  }
}

std::string_view Stream::alpn() const {
  const uint8_t* name = nullptr;
  unsigned size = 0;
  if (session_) SSL_get0_alpn_selected(session_.get(), &name, &size);
  return byte_view(name, size);
}

Task<IoResult<>> Stream::start_tls(const ClientConfig& config, IpAddress target) {
  auto session = config.new_session(target);
  if (!session) co_return std::unexpected(IoError::tls(session.error()));
  session_ = *std::move(session);
  if (SSL_set_fd(session_.get(), fd()) != 1) co_return std::unexpected(IoError::os(ENOMEM));
  // In TLS 1.3 the client has the last word, and a request behind it would wait for a delayed
  // acknowledgement.
  std::ignore = set_socket_option(fd(), IPPROTO_TCP, TCP_NODELAY, 1);
  CO_TRY_ASSIGN(const size_t completed, co_await retry_tls(SSL_do_handshake));
  if (completed == 0) co_return std::unexpected(IoError::unexpected_eof());
  co_return {};
}

Task<IoResult<size_t>> Stream::read_some(std::span<char> buffer) {
  if (!session_) return socket_.read_some(buffer);
  return retry_tls([buffer](SSL* session) {
    return SSL_read(session, buffer.data(), saturating_cast<int>(buffer.size()));
  });
}

Task<IoResult<>> Stream::write_all(std::string_view bytes) {
  return session_ ? write_all_tls(bytes) : socket_.write_all(bytes);
}

Task<IoResult<>> Stream::write_request(std::string_view bytes) {
  CO_TRY(co_await write_all(bytes));
  // A handshake may have left bytes behind that no new event would announce.
  if (session_) co_return {};
  co_return co_await socket_.wait(Direction::Read);
}

Task<IoResult<>> Stream::write_all_tls(std::string_view bytes) {
  const auto write_rest = [&bytes](SSL* session) {
    return SSL_write(session, bytes.data(), saturating_cast<int>(bytes.size()));
  };
  while (!bytes.empty()) {
    CO_TRY_ASSIGN(const size_t written, co_await retry_tls(write_rest));
    if (written == 0) co_return std::unexpected(IoError::os(EPIPE));
    bytes.remove_prefix(written);
  }
  co_return {};
}

Task<> Stream::shut_down() {
  if (session_) {
    std::ignore = co_await retry_tls([](SSL* session) { return SSL_shutdown(session) < 0 ? -1 : 1; });
  }
  ::shutdown(fd(), SHUT_WR);
}

}  // namespace glanth
