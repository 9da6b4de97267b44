// The streams of an HTTP/3 server. Each chunk of the input is a byte for its stream, a byte that is 1 if the
// stream ends with it, a length byte, and the data.
#include <set>

#include "base/bytes.h"
#include "check/quic/http3_call.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  // The request's, and some that a server can open (RFC 9000, section 2.1).
  constexpr std::array<int64_t, 6> kStreams{0, 3, 7, 11, 15, 1};
  quic::Http3Call call({.control = 2, .qpack_encoder = 6, .qpack_decoder = 10, .request = 0},
                       Expectation("ready", kMaxSearchedBodySize));
  require(call.start({{":method", "GET"}, {":scheme", "https"}, {":authority", "test"}, {":path", "/"}})
              .has_value());
  std::set<int64_t> ended;
  for (ByteReader in(input); !in.at_end() && call.take_output();) {
    const int64_t stream = kStreams[in.u8() % kStreams.size()];
    const bool is_last = in.u8() == 1;
    // QUIC delivers nothing after the end of a stream, and no bytes only to say that it has ended.
    const std::string bytes(in.bytes(in.u8()));
    if (ended.contains(stream) || (bytes.empty() && !is_last)) continue;
    if (is_last) ended.insert(stream);
    if (!call.receive({stream, bytes, is_last})) return;
  }
}

}  // namespace glanth
