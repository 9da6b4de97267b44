/*
 * Drives an nghttp2 client session for a single request. The constructor queues the settings and
 * the request; after that `receive` feeds the server's bytes in and `take_output` draws bytes out,
 * and both run the callbacks that build up the reply. Any of these steps may end the call, and the
 * first outcome stays. The session holds a pointer to this object, so the object must stay where
 * it was built.
 */
#include "check/grpc/http2_call.h"

#include <array>
#include <new>

#include "base/ascii.h"
#include "base/display.h"

namespace glanth::grpc {
namespace {

// A client's streams have odd numbers from 1 up, so the only request of the connection gets 1.
constexpr int32_t kStream = 1;

// By the error codes of RFC 9113, section 7.
constexpr auto kErrorTexts = std::to_array<std::string_view>({
    "not a result of an error",
    "unspecific protocol error detected",
    "unexpected internal error encountered",
    "flow-control protocol violated",
    "settings ACK not received in timely manner",
    "received frame when stream half-closed",
    "frame with invalid size",
    "refused stream before processing any application logic",
    "stream no longer needed",
    "unable to maintain the header compression context",
    "connection established in response to a CONNECT request was reset or abnormally closed",
    "detected excessive load generating behavior",
    "security properties do not meet minimum requirements",
    "endpoint requires HTTP/1.1",
});

// The code comes from the server and may be any 32-bit number; 14 and above have no text here.
std::string_view error_text(uint32_t code) {
  return code < kErrorTexts.size() ? kErrorTexts[code] : "unknown reason";
}

std::string goaway_text(const nghttp2_goaway& goaway) {
  std::string text = fmt::format("connection error received: {}", error_text(goaway.error_code));
  if (goaway.opaque_data_len == 0) return text;
  return fmt::format("{} (b\"{}\")", text,
                     escape_bytes(byte_view(goaway.opaque_data, goaway.opaque_data_len)));
}

// Setting a call up fails only for want of memory.
void require(int result) {
  if (result < 0) throw std::bad_alloc();
}

}  // namespace

// The static functions that nghttp2 calls. The session passes back the `this` given at its
// creation as `self`, and 0 tells it to go on.
struct Http2Call::Callbacks {
  static Http2Call& call(void* self) { return *static_cast<Http2Call*>(self); }

  static int field(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
                   const uint8_t* value, size_t value_size, uint8_t, void* self) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == kStream) {
      call(self).on_field(byte_view(name, name_size), byte_view(value, value_size));
    }
    return 0;
  }

  static int data(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* bytes, size_t size, void* self) {
    std::string& body = call(self).reply_.body;
    // The body never grows past `kKeptBodySize`, so the subtraction cannot wrap. Once it is full,
    // further chunks add nothing but are still consumed.
    if (stream == kStream) body += byte_view(bytes, std::min(size, kKeptBodySize - body.size()));
    return 0;
  }

  static int received(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    call(self).on_frame_received(*frame);
    return 0;
  }

  static int sent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    call(self).on_frame_sent(*frame);
    return 0;
  }

  // nghttp2 asks again while the end flag is not set, so a body larger than `room` goes out in
  // pieces. The flag is set along with the last piece, which also closes our side of the stream.
  static ssize_t body(nghttp2_session*, int32_t, uint8_t* buffer, size_t room, uint32_t* flags,
                      nghttp2_data_source*, void* self) {
    std::string& unsent = call(self).unsent_body_;
    const size_t size = unsent.copy(reinterpret_cast<char*>(buffer), room);
    unsent.erase(0, size);
    if (unsent.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }
};

Http2Call::Http2Call(std::vector<HeaderField> head, std::string body) : unsent_body_(std::move(body)) {
  CHandle<nghttp2_session_callbacks, nghttp2_session_callbacks_del> callbacks;
  require(nghttp2_session_callbacks_new(OutParameter(callbacks)));
  nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), Callbacks::field);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), Callbacks::data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), Callbacks::received);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), Callbacks::sent);

  // Servers leave the spaces of a grpc-message unescaped, also at its ends.
  CHandle<nghttp2_option, nghttp2_option_del> options;
  require(nghttp2_option_new(OutParameter(options)));
  nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(options.get(), 1);
  require(nghttp2_session_client_new2(OutParameter(session_), callbacks.get(), this, options.get()));

  const auto pairs = name_value_pairs<nghttp2_nv>(head);
  // The provider names no source, since the callback finds the body through the session's `self`.
  const nghttp2_data_provider provider{.read_callback = Callbacks::body};
  // Queued before the request, because SETTINGS must be the first frame that a client sends.
  require(nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, nullptr, 0));
  require(nghttp2_submit_request(session_.get(), nullptr, pairs.data(), pairs.size(), &provider, nullptr));
}

std::string Http2Call::take_output() {
  std::string output;
  const uint8_t* bytes = nullptr;
  // Each call may reuse the memory behind `bytes`, so they are appended at once. The loop also
  // stops when a sent frame has ended the call, as the rest no longer matters.
  for (ssize_t size = 0; !outcome_ && (size = nghttp2_session_mem_send(session_.get(), &bytes)) > 0;) {
    output += byte_view(bytes, size);
  }
  return output;
}

void Http2Call::receive(std::string_view bytes) {
  const ssize_t used = nghttp2_session_mem_recv(session_.get(), unsigned_data(bytes), bytes.size());
  if (used >= 0) return;
  // nghttp2 reports a flood of frames by an error of its own, so that one case gets its own text.
  const uint32_t code = used == NGHTTP2_ERR_FLOODED ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR;
  end(fail("connection error detected: {}", error_text(code)));
}

void Http2Call::end_of_input() {
  // If a GOAWAY came earlier, its text explains the close better than the close itself.
  end(std::unexpected(goaway_.value_or("connection closed")));
}

void Http2Call::on_field(std::string_view name, std::string_view value) {
  if (name == ":status") {
    // Starts the reply afresh, so the fields of an interim response such as 103 are dropped when
    // the final head arrives.
    reply_ = {.status = parse_integer<uint16_t>(value).value_or(0)};
  } else {
    (has_final_head_ ? reply_.trailers : reply_.headers).add(name, value);
  }
}

void Http2Call::on_frame_received(const nghttp2_frame& frame) {
  const auto& [length, stream, type, flags, reserved] = frame.hd;
  if (type == NGHTTP2_GOAWAY) {
    // A server that is shutting down may still answer the streams that it has begun.
    goaway_ = goaway_text(frame.goaway);
    // A last stream of 0 means that the server has not taken up our request, so no answer will
    // come. With 1 or more the call goes on.
    if (frame.goaway.last_stream_id < kStream) end(std::unexpected(*goaway_));
  }
  if (stream != kStream) return;
  if (type == NGHTTP2_RST_STREAM) {
    end(fail("stream error received: {}", error_text(frame.rst_stream.error_code)));
  }
  // An interim status leaves this false, and the next block is a head again. Trailers carry no
  // status, so the final one stays and so does the flag.
  if (type == NGHTTP2_HEADERS) has_final_head_ = reply_.status >= kFirstFinalStatus;
  if ((type == NGHTTP2_HEADERS || type == NGHTTP2_DATA) && (flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    // The fields and data of this frame have already been through their callbacks, so the copy of
    // the reply is whole.
    end(reply_);
  }
}

// The session sends these frames by itself when it finds the server at fault, so sending one is
// the sign that the call has failed.
void Http2Call::on_frame_sent(const nghttp2_frame& frame) {
  if (frame.hd.type == NGHTTP2_GOAWAY) {
    end(fail("connection error detected: {}", error_text(frame.goaway.error_code)));
  }
  if (frame.hd.type == NGHTTP2_RST_STREAM && frame.hd.stream_id == kStream) {
    end(fail("stream error detected: {}", error_text(frame.rst_stream.error_code)));
  }
}

// Later events cannot replace the outcome, for example a reset that follows a complete reply.
void Http2Call::end(Result<GrpcReply> outcome) {
  if (!outcome_) outcome_ = std::move(outcome);
}

}  // namespace glanth::grpc
