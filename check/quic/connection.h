// One QUIC client connection, on ngtcp2. It has no task of its own: it moves only while `advance` is awaited.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <list>

#include "check/quic/endpoint.h"
#include "check/quic/stream_chunk.h"
#include "check/quic/tls_session.h"
#include "runtime/socket.h"

namespace glanth::quic {

enum class StreamKind : uint8_t { Bidirectional, Unidirectional };

class QuicConnection {
 public:
  QuicConnection(std::unique_ptr<Route> route, ClientConfig config);
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Tells the server, also when the check was cancelled, and awaits no reply.
  ~QuicConnection();

  Task<CheckResult<>> handshake();
  std::optional<std::string> alpn() const { return tls_.alpn(); }

  // Sends what there is to send, and handles the next datagram or timer. The end of the connection is
  // reported by the call after the one that met it, so that what arrived before can be read first.
  Task<CheckResult<>> advance();

  // Waits until the server allows one more.
  Task<CheckResult<int64_t>> open_stream(StreamKind kind);

  void write(StreamChunk chunk) { outgoing_.push_back({std::move(chunk)}); }

  // Only this gives the server credit for more, so what nobody takes stays within one window.
  std::vector<StreamChunk> take_received();

  // The application's error code for the close; 0 unless set.
  void set_close_code(uint64_t code) { close_code_ = code; }

  // Why the connection has ended, if it has.
  const std::optional<std::string>& close_reason() const { return close_reason_; }

 private:
  struct Callbacks;

  // Kept to the end, since ngtcp2 resends from these very bytes.
  struct Outgoing {
    StreamChunk chunk;
    size_t sent = 0;
    bool is_done = false;
  };

  CheckResult<> start();
  ngtcp2_path path();
  void flush();
  void send_chunk(Outgoing& outgoing);
  ngtcp2_ssize send_packet(int64_t stream, std::string_view bytes, uint32_t flags, ngtcp2_ssize* taken);
  void send_close(const ngtcp2_connection_close_error& error);
  void end_if_failed(ngtcp2_ssize result);
  std::string peer_close_text() const;
  std::string close_for(int library_error);

  std::unique_ptr<Route> route_;
  NativeAddress local_;
  NativeAddress remote_;
  QuicTls tls_;
  std::list<Outgoing> outgoing_;
  std::vector<StreamChunk> received_;
  uint64_t close_code_ = 0;
  std::optional<std::string> close_reason_;
  CHandle<ngtcp2_conn, ngtcp2_conn_del> connection_;
};

}  // namespace glanth::quic
