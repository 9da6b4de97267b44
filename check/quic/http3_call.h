// One GET request over the streams of a QUIC connection, on nghttp3. It takes and gives bytes, and does no
// I/O.
#pragma once

#include <nghttp3/nghttp3.h>

#include "base/c_handle.h"
#include "base/expectation.h"
#include "base/result.h"
#include "check/frame/http_head.h"
#include "check/quic/stream_chunk.h"

namespace glanth::quic {

// The streams that a client opens (RFC 9114, section 6).
struct Http3Streams {
  int64_t control;
  int64_t qpack_encoder;
  int64_t qpack_decoder;
  int64_t request;
};

// As far as it has arrived.
struct Http3Response {
  std::optional<uint16_t> status;   // Of the final head; interim ones are skipped.
  std::optional<Expectation> body;  // Absent where the body is of no interest.
  bool is_complete = false;
};

class Http3Call {
 public:
  Http3Call(Http3Streams streams, std::optional<Expectation> body)
      : streams_(streams), response_{.body = std::move(body)} {}
  Http3Call(const Http3Call&) = delete;
  Http3Call& operator=(const Http3Call&) = delete;

  // After a failure of any of these, only the response may be asked for.
  Result<> start(std::vector<HeaderField> head);
  Result<std::vector<StreamChunk>> take_output();
  Result<> receive(const StreamChunk& chunk);

  const Http3Response& response() const { return response_; }

 private:
  struct Callbacks;

  Http3Streams streams_;
  uint16_t status_of_head_ = 0;
  Http3Response response_;
  CHandle<nghttp3_conn, nghttp3_conn_del> client_;
};

}  // namespace glanth::quic
