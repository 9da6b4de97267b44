/*
 * Drives an nghttp3 client through one request, turning stream chunks into a response and the
 * library's output into chunks to send. `start` must come first: it creates the client, assigns
 * its streams and submits the request. After that `take_output` drains what the library wants to
 * write, and `receive` feeds it what has arrived. While reading, the library calls back into
 * `Callbacks`, which fills in `response_`.
 */
#include "check/quic/http3_call.h"

#include <array>
#include <span>

#include "base/ascii.h"

namespace glanth::quic {
namespace {

// Serves plain codes, where 0 is success, as well as counts, where 0 and above are.
Result<> as_result(nghttp3_ssize code) {
  if (code < 0) return std::unexpected(nghttp3_strerror(static_cast<int>(code)));
  return {};
}

// RFC 9000, section 2.1: the two lowest bits of an id give the stream's kind.
bool is_server_bidirectional(int64_t stream) {
  // Ids 1, 5 and 9 match; 3 is a server's unidirectional stream, and 4 a client's bidirectional
  // one.
  return (stream & 0b11) == 0b01;
}

}  // namespace

struct Http3Call::Callbacks {
  static Http3Call& call(void* self) { return *static_cast<Http3Call*>(self); }

  static int field(nghttp3_conn*, int64_t, int32_t token, nghttp3_rcbuf*, nghttp3_rcbuf* value, uint8_t,
                   void* self, void*) {
    if (token != NGHTTP3_QPACK_TOKEN__STATUS) return 0;
    const nghttp3_vec text = nghttp3_rcbuf_get_buf(value);
    // A value that does not parse becomes 0, which `end_of_head` does not take for a final status.
    call(self).status_of_head_ = parse_integer<uint16_t>(byte_view(text.base, text.len)).value_or(0);
    return 0;
  }

  static int end_of_head(nghttp3_conn*, int64_t, int, void* self, void*) {
    const uint16_t status = call(self).status_of_head_;
    // With a 103 head before a 200 one, the first leaves the response's status empty and the
    // second sets it.
    if (status >= kFirstFinalStatus) call(self).response_.status = status;
    return 0;
  }

  static int data(nghttp3_conn*, int64_t, const uint8_t* bytes, size_t size, void* self, void*) {
    if (auto& body = call(self).response_.body) body->feed(byte_view(bytes, size));
    return 0;
  }

  static int end_of_stream(nghttp3_conn*, int64_t, void* self, void*) {
    call(self).response_.is_complete = true;
    return 0;
  }

  static constexpr nghttp3_callbacks kTable{
      .recv_data = data, .recv_header = field, .end_headers = end_of_head, .end_stream = end_of_stream};
};

Result<> Http3Call::start(std::vector<HeaderField> head) {
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The library keeps `this` and passes it to the callbacks, so the call must stay at its address
  // while the client exists.
  TRY(as_result(
      nghttp3_conn_client_new(OutParameter(client_), &Callbacks::kTable, &settings, nullptr, this)));
  TRY(as_result(nghttp3_conn_bind_control_stream(client_.get(), streams_.control)));
  TRY(as_result(
      nghttp3_conn_bind_qpack_streams(client_.get(), streams_.qpack_encoder, streams_.qpack_decoder)));
  const auto pairs = name_value_pairs<nghttp3_nv>(head);
  // Without a data reader the request has no body, and its stream ends after the head.
  return as_result(nghttp3_conn_submit_request(client_.get(), streams_.request, pairs.data(), pairs.size(),
                                               nullptr, nullptr));
}

Result<std::vector<StreamChunk>> Http3Call::take_output() {
  std::vector<StreamChunk> chunks;
  while (true) {
    std::array<nghttp3_vec, 8> pieces{};
    int64_t stream = 0;
    int is_last = 0;
    const nghttp3_ssize count =
        nghttp3_conn_writev_stream(client_.get(), &stream, &is_last, pieces.data(), pieces.size());
    TRY(as_result(count));
    // Only a negative stream means that nothing is left. A count of 0 does not: it can come with a
    // stream whose end alone remains to be sent.
    if (stream < 0) return chunks;

    StreamChunk& chunk = chunks.emplace_back(StreamChunk{.stream = stream, .is_last = is_last != 0});
    for (const nghttp3_vec& piece : std::span(pieces).first(count)) {
      chunk.bytes += byte_view(piece.base, piece.len);
    }
    // Without this the next round would be given the same pieces again. It is also due for an
    // empty chunk that only ends the stream.
    TRY(as_result(nghttp3_conn_add_write_offset(client_.get(), stream, chunk.bytes.size())));
  }
}

Result<> Http3Call::receive(const StreamChunk& chunk) {
  if (chunk.reset_code) {
    // A reset matters only while the response is still arriving on the request stream.
    if (chunk.stream != streams_.request || response_.is_complete) return {};
    return fail("the server reset the stream with code {}", *chunk.reset_code);
  }
  // RFC 9114, section 6.1: a server opens no bidirectional stream.
  if (is_server_bidirectional(chunk.stream)) return fail("the server opened a bidirectional stream");
  // The callbacks run inside this call, so `response_` is up to date for the test that follows.
  TRY(as_result(nghttp3_conn_read_stream(client_.get(), chunk.stream, unsigned_data(chunk.bytes),
                                         chunk.bytes.size(), int{chunk.is_last})));
  if (response_.is_complete && !response_.status) return fail("the stream ended before a response");
  return {};
}

}  // namespace glanth::quic
