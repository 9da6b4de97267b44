// SIP responses, in a datagram and on a stream.
#include "check/sip/response.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  if (const auto response = sip_parse_response(sip_datagram_head(input))) printable_excerpt(response->reason);
  for (bool framed = true; framed;) {
    SipFramer framer;
    framed = take_frame(input, [&](std::string_view bytes) { return framer.sip_frame(bytes); }).has_value();
  }
}

}  // namespace glanth
