/*
 * Drives an ngtcp2 client connection over a shared route. `advance` is the engine: it sends what
 * is pending, waits for a datagram or for ngtcp2's timer, and feeds the result back; the handshake
 * and the opening of streams loop over it. Callbacks run inside those calls and only queue chunks
 * or note a reason. The first failure is kept in `close_reason_`, which stops further sending and
 * is reported by the next `advance`. The object's address is ngtcp2's user data, so it must stay
 * in place once started.
 */
#include "check/quic/connection.h"

#include <array>
#include <set>

#include "base/bytes.h"
#include "base/random.h"
#include "check/quic/close_reason.h"
#include "runtime/deadline.h"

namespace glanth::quic {
namespace {

constexpr Duration kIdleTimeout = 30s;
// 131072 bytes, for each stream and for the connection as a whole. The room is given back only in
// `take_received`, so a server stalls if the caller does not collect its chunks.
constexpr uint64_t kReceiveWindow = 128 << 10;
constexpr uint64_t kServerStreams = 100;
constexpr int64_t kNoStream = -1;

using Packet = std::array<uint8_t, NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE>;

ngtcp2_tstamp timestamp() {
  // ngtcp2 counts in nanoseconds, and the raw count is passed on unconverted. The same clock must
  // serve the timer in `advance`, which compares ngtcp2's expiry with it.
  return monotonic_now().time_since_epoch().count();
}

ngtcp2_cid connection_id(std::string_view bytes) {
  ngtcp2_cid id{};
  ngtcp2_cid_init(&id, unsigned_data(bytes), bytes.size());
  return id;
}

ngtcp2_settings settings() {
  ngtcp2_settings chosen;
  ngtcp2_settings_default(&chosen);
  chosen.initial_ts = timestamp();
  chosen.handshake_timeout = UINT64_MAX;  // The check's deadline is the limit.
  // Turns off the probing for larger packets, which a connection as short as a check would gain
  // little from.
  chosen.no_pmtud = 1;
  return chosen;
}

ngtcp2_transport_params transport_parameters() {
  ngtcp2_transport_params chosen;
  ngtcp2_transport_params_default(&chosen);
  chosen.max_idle_timeout = kIdleTimeout.count();
  chosen.initial_max_streams_uni = kServerStreams;
  chosen.initial_max_streams_bidi = kServerStreams;
  chosen.initial_max_data = kReceiveWindow;
  chosen.initial_max_stream_data_bidi_local = kReceiveWindow;
  chosen.initial_max_stream_data_bidi_remote = kReceiveWindow;
  chosen.initial_max_stream_data_uni = kReceiveWindow;
  return chosen;
}

}  // namespace

struct QuicConnection::Callbacks {
  static QuicConnection& owner(void* self) { return *static_cast<QuicConnection*>(self); }

  static int stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream, uint64_t, const uint8_t* bytes,
                         size_t size, void* self, void*) {
    const bool is_last = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    // Copied, because ngtcp2's bytes are valid only during the callback. An empty chunk with
    // `is_last` set is possible, where the stream ends without more data.
    owner(self).received_.push_back({stream, std::string(byte_view(bytes, size)), is_last});
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, int64_t stream, uint64_t, uint64_t code, void* self, void*) {
    owner(self).received_.push_back({.stream = stream, .reset_code = code});
    return 0;
  }

  // Nothing else tells a reset from a close.
  static int stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* self) {
    // The read call that led here still returns an error afterwards. `end_if_failed` keeps the
    // first reason, so that this text survives.
    owner(self).close_reason_ = "quic: stateless reset";
    return 0;
  }

  static void fill_randomly(uint8_t* bytes, size_t size, const ngtcp2_rand_ctx*) {
    std::ranges::copy(random_bytes(size), bytes);
  }

  static int new_id(ngtcp2_conn*, ngtcp2_cid* id, uint8_t* reset_token, size_t, void* self) {
    *id = connection_id(owner(self).route_->new_connection_id());
    // The token is as random as any other bytes asked for. The generator context is not used,
    // hence the null.
    fill_randomly(reset_token, NGTCP2_STATELESS_RESET_TOKENLEN, nullptr);
    return 0;
  }

  static constexpr ngtcp2_callbacks kTable{
      .client_initial = ngtcp2_crypto_client_initial_cb,
      .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
      .encrypt = ngtcp2_crypto_encrypt_cb,
      .decrypt = ngtcp2_crypto_decrypt_cb,
      .hp_mask = ngtcp2_crypto_hp_mask_cb,
      .recv_stream_data = stream_data,
      .recv_stateless_reset = stateless_reset,
      .recv_retry = ngtcp2_crypto_recv_retry_cb,
      .rand = fill_randomly,
      .get_new_connection_id = new_id,
      .update_key = ngtcp2_crypto_update_key_cb,
      .stream_reset = stream_reset,
      .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
      .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
      .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
      .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
  };
};

// The other initialisers read `route_`, and members are initialised in the order of their
// declaration, so `route_` must be declared before them.
QuicConnection::QuicConnection(std::unique_ptr<Route> route, ClientConfig config)
    : route_(std::move(route)),
      local_(NativeAddress::of({.ip = route_->target().ip.masked(0)})),
      remote_(NativeAddress::of(route_->target())),
      tls_(std::move(config), route_->target().ip) {}

QuicConnection::~QuicConnection() {
  // Empty if the handshake was never begun or could not be started.
  if (!connection_) return;
  // Without our last flight the server would take a completed handshake for a failed one.
  flush();
  // Tested after the flush, which may itself find a failure. A connection that has already ended
  // gets no second close.
  if (close_reason_) return;
  ngtcp2_connection_close_error error{};
  ngtcp2_connection_close_error_set_application_error(&error, close_code_, nullptr, 0);
  send_close(error);
}

Task<CheckResult<>> QuicConnection::handshake() {
  if (const CheckResult<> started = start(); !started) {
    // Drops the half-made connection, so that the destructor does not flush or close one that has
    // no TLS attached.
    connection_.reset();
    co_return started;
  }
  while (ngtcp2_conn_get_handshake_completed(connection_.get()) == 0) CO_TRY(co_await advance());
  co_return {};
}

Task<CheckResult<>> QuicConnection::advance() {
  // Sending comes first: the server may be waiting for it, and each packet can move the timer that
  // is read below.
  flush();
  if (close_reason_) co_return fail_down("{}", *close_reason_);
  // With no timer set ngtcp2 gives UINT64_MAX. The cast limits it to the largest `int64_t`, a
  // deadline that is never reached, where a plain one would give -1, a time long past.
  const Instant expiry(Duration(saturating_cast<int64_t>(ngtcp2_conn_get_expiry(connection_.get()))));
  if (const auto arrived = co_await with_deadline(expiry, route_->receive())) {
    const std::string& datagram = arrived->value();
    const ngtcp2_path between = path();
    end_if_failed(ngtcp2_conn_read_pkt(connection_.get(), &between, nullptr, unsigned_data(datagram),
                                       datagram.size(), timestamp()));
  } else {
    // No datagram came in time. ngtcp2 then marks packets as lost, so that the next flush resends,
    // or reports that the connection has been idle too long.
    end_if_failed(ngtcp2_conn_handle_expiry(connection_.get(), timestamp()));
  }
  // A failure noted just above is not returned yet. The next `advance` gives it, which lets the
  // caller first use the chunks that arrived before the end.
  co_return {};
}

Task<CheckResult<int64_t>> QuicConnection::open_stream(StreamKind kind) {
  const auto open =
      kind == StreamKind::Bidirectional ? ngtcp2_conn_open_bidi_stream : ngtcp2_conn_open_uni_stream;
  // Opening fails while the server's limit on streams is reached. Each `advance` may bring a
  // higher limit, and the loop ends without a stream only when the connection does.
  int64_t stream = 0;
  while (open(connection_.get(), &stream, nullptr) != 0) CO_TRY(co_await advance());
  co_return stream;
}

std::vector<StreamChunk> QuicConnection::take_received() {
  for (const StreamChunk& chunk : received_) {
    // Hands the room back to the server, for the connection and for the stream, as both windows
    // count the same bytes. The next flush announces it. A reset has no bytes and adds 0.
    ngtcp2_conn_extend_max_offset(connection_.get(), chunk.bytes.size());
    end_if_failed(ngtcp2_conn_extend_max_stream_offset(connection_.get(), chunk.stream, chunk.bytes.size()));
  }
  // Leaves the queue empty, so that no chunk is delivered or credited twice.
  return std::exchange(received_, {});
}

CheckResult<> QuicConnection::start() {
  // The client makes up the server's first ID, which must be unpredictable, and the keys of the
  // first packets are derived from it. The server replaces it with an ID of its own choice.
  const ngtcp2_cid theirs = connection_id(random_bytes(kConnectionIdSize));
  const ngtcp2_cid ours = connection_id(route_->new_connection_id());
  const ngtcp2_path between = path();
  const ngtcp2_settings chosen = settings();
  const ngtcp2_transport_params offered = transport_parameters();
  const int result =
      ngtcp2_conn_client_new(OutParameter(connection_), &theirs, &ours, &between, NGTCP2_PROTO_VER_V1,
                             &Callbacks::kTable, &chosen, &offered, nullptr, this);
  if (result != 0) return fail_error("quic: {}", ngtcp2_strerror(result));
  // TLS needs the connection to exist, so it is attached last. If this fails, `handshake` discards
  // the connection.
  return tls_.attach_to(connection_.get());
}

// Points into `local_` and `remote_` without copying them, so the result is good only while this
// object lives.
ngtcp2_path QuicConnection::path() {
  return {.local = {local_.get(), local_.size}, .remote = {remote_.get(), remote_.size}};
}

void QuicConnection::flush() {
  // Keeps the bytes of a stream in order. With chunks A1, B1 and A2, if A1 is only partly sent, B1
  // still goes out but A2 is held back. Finished chunks stay in `outgoing_`, because ngtcp2 keeps
  // pointers to their bytes for resending until they are acknowledged. A last loop sends what
  // belongs to no stream, such as acknowledgements.
  std::set<int64_t> blocked;
  for (Outgoing& outgoing : outgoing_) {
    if (!blocked.contains(outgoing.chunk.stream)) send_chunk(outgoing);
    if (!outgoing.is_done) blocked.insert(outgoing.chunk.stream);
  }
  while (send_packet(kNoStream, {}, NGTCP2_WRITE_STREAM_FLAG_NONE, nullptr) > 0) continue;
}

// Sends as much as the server's windows allow.
void QuicConnection::send_chunk(Outgoing& outgoing) {
  const StreamChunk& chunk = outgoing.chunk;
  // The flag goes with each part, but ngtcp2 marks the end of the stream only in the packet that
  // takes all the bytes it was given.
  const uint32_t flags = chunk.is_last ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
  ngtcp2_ssize taken = 0;
  while (!outgoing.is_done &&
         send_packet(chunk.stream, std::string_view(chunk.bytes).substr(outgoing.sent), flags, &taken) > 0) {
    // A packet may have had room for other frames only.
    if (taken < 0) continue;
    outgoing.sent += taken;
    // A chunk of 3000 bytes may go as 1200, 1200 and 600. An empty one that only ends its stream
    // is done when `taken` is 0, which is not the -1 for a packet without stream data.
    outgoing.is_done = outgoing.sent == chunk.bytes.size();
  }
}

// Gives the size of the packet that was sent, or 0 if none could be.
ngtcp2_ssize QuicConnection::send_packet(int64_t stream, std::string_view bytes, uint32_t flags,
                                         ngtcp2_ssize* taken) {
  // The 0 ends the sending loops in `flush` and `send_chunk`, so nothing follows a close.
  if (close_reason_) return 0;
  Packet packet;
  const ngtcp2_ssize size =
      ngtcp2_conn_write_stream(connection_.get(), nullptr, nullptr, packet.data(), packet.size(), taken,
                               flags, stream, unsigned_data(bytes), bytes.size(), timestamp());
  // These concern one stream and not the connection. With its window full, for instance, the chunk
  // stays unfinished and is tried again in the next flush.
  const bool stream_refuses = size == NGTCP2_ERR_STREAM_DATA_BLOCKED || size == NGTCP2_ERR_STREAM_SHUT_WR ||
                              size == NGTCP2_ERR_STREAM_NOT_FOUND;
  if (!stream_refuses) end_if_failed(size);
  // A plain 0 is no failure: there is nothing to send, or congestion control forbids it for now.
  if (size <= 0) return 0;
  route_->send(byte_view(packet.data(), size));
  return size;
}

void QuicConnection::send_close(const ngtcp2_connection_close_error& error) {
  Packet packet;
  const ngtcp2_ssize size = ngtcp2_conn_write_connection_close(
      connection_.get(), nullptr, nullptr, packet.data(), packet.size(), &error, timestamp());
  if (size > 0) route_->send(byte_view(packet.data(), size));
}

void QuicConnection::end_if_failed(ngtcp2_ssize result) {
  // The first reason wins, since later errors are mostly consequences of it.
  if (result >= 0 || close_reason_) return;
  switch (result) {
    // The peer has closed, so only its reason is read. Neither here nor after an idle timeout is a
    // close packet sent.
    case NGTCP2_ERR_DRAINING: close_reason_ = peer_close_text(); break;
    case NGTCP2_ERR_IDLE_CLOSE: close_reason_ = "quic: timed out"; break;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION: close_reason_ = "quic: version negotiation failed"; break;
    default: close_reason_ = close_for(static_cast<int>(result));
  }
}

std::string QuicConnection::peer_close_text() const {
  ngtcp2_connection_close_error error{};
  ngtcp2_conn_get_connection_close_error(connection_.get(), &error);
  // The two kinds of close number their codes separately, so the text depends on which one the
  // peer used.
  const bool by_application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
  return quic_error_text(by_application ? ClosedBy::PeerApplication : ClosedBy::PeerTransport,
                         error.error_code, byte_view(error.reason, error.reasonlen));
}

// Closes the connection for a failure that this side found, and gives its text.
std::string QuicConnection::close_for(int library_error) {
  ngtcp2_connection_close_error error{};
  if (library_error == NGTCP2_ERR_CRYPTO) {
    // The setter adds the alert to 0x100, so alert 42 becomes 0x12A. `quic_error_text` undoes this
    // and gives the TLS side's own words, or the alert's number if there are none.
    const uint8_t alert = ngtcp2_conn_get_tls_alert(connection_.get());
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, library_error, nullptr, 0);
  }
  // Sent directly and not through `send_packet`, whose failures would lead back into
  // `end_if_failed`, and from there to here, before `close_reason_` is set.
  send_close(error);
  return quic_error_text(ClosedBy::LocalTransport, error.error_code, tls_.refusal());
}

}  // namespace glanth::quic
