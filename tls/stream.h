// A TCP connection, plain or under TLS, so that protocol code need not know which.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/async_fd.h"
#include "tls/client_config.h"

namespace glanth {

// Destroying it closes the socket without a close-notify. It must not be moved while an operation waits.
class Stream {
 public:
  explicit Stream(AsyncFd socket) : socket_(std::move(socket)) {}

  int fd() const { return socket_.get(); }

  // The application protocol that the server chose; empty if none.
  std::string_view alpn() const;

  // Runs the handshake, with no time limit of its own.
  Task<IoResult<>> start_tls(const ClientConfig& config, IpAddress target);

  // Gives 0 at the end of the stream; under TLS an end without close-notify is an unexpected end of file.
  // Nothing is read ahead on a plain connection, and cancelling loses no bytes.
  Task<IoResult<size_t>> read_some(std::span<char> buffer);

  Task<IoResult<>> write_all(std::string_view bytes);

  // Writes a request and waits until its answer may be there, which saves the read that would find nothing.
  // The stream must be new, or known to have held nothing to read.
  Task<IoResult<>> write_request(std::string_view bytes);

  // Sends close-notify under TLS, without awaiting the reply, and ends the sending direction.
  Task<> shut_down();

 private:
  template <typename Call>
  Task<IoResult<size_t>> retry_tls(Call call);

  Task<IoResult<>> write_all_tls(std::string_view bytes);

  AsyncFd socket_;
  TlsSession session_;
};

}  // namespace glanth
