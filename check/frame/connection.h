// A check's TCP connection, plain or under TLS, with the bytes that have arrived and are not yet used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "check/frame/io_failure.h"
#include "plugin/plugin.h"
#include "tls/stream.h"

namespace glanth {

class Connection {
 public:
  static constexpr size_t kReadSize = 4096;

  explicit Connection(Stream stream) : stream_(std::move(stream)) {}

  Stream& stream() { return stream_; }

  CheckResult<SocketAddress> local_address() const;

  std::string_view buffered() const { return buffer_; }

  // Removes the first bytes of the buffer.
  std::string take(size_t size);

  // Reads once, adding at most `most` bytes to the buffer. Gives how many: 0 at the end of the stream.
  Task<IoResult<size_t>> fill(size_t most = kReadSize);

  // Reads until the buffer holds `size` bytes, and no further. An earlier end is an unexpected end of file.
  Task<IoResult<>> fill_to(size_t size);

  // The prefix names the phase, as for `io_check_error`.
  Task<CheckResult<>> send(std::string_view prefix, std::string_view bytes);

 private:
  Stream stream_;
  std::string buffer_;
};

Task<CheckResult<Connection>> tcp_connect(SocketAddress target);

// The TLS step, with nine tenths of the time that the check has left. Whoever upgrades a connection that has
// been in use must first see to it that nothing is buffered.
Task<CheckResult<>> tls_connect(Connection& connection, const Probe& probe, const ClientConfig& config);
Task<CheckResult<>> tls_connect(Connection& connection, const Probe& probe, const TlsOptions& tls);

// Connects, under TLS if there are options for it.
Task<CheckResult<Connection>> timed_connect(const Probe& probe, const std::optional<TlsOptions>& tls);

}  // namespace glanth
