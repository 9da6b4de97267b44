#include "check/sip/request.h"

#include "base/encoding.h"
#include "base/random.h"
#include "base/version.h"

namespace glanth {
namespace {

// Every branch begins so (section 8.1.1.7).
constexpr std::string_view kMagicCookie = "z9hG4bK";
constexpr size_t kBranchDigits = 16;
constexpr size_t kTagDigits = 10;
constexpr size_t kCallIdDigits = 20;

std::string random_hex(size_t digits) {
  return to_hex(random_bytes(digits / 2));
}

// SIP has no form for the zone of an IPv6 address.
std::string host_and_port(const SocketAddress& address) {
  return SocketAddress{address.ip, address.port}.to_string();
}

std::string default_sip_uri(const SipOptions& options, const SocketAddress& target) {
  return fmt::format("{}:{}", options.tls ? "sips" : "sip", host_and_port(target));
}

std::string_view transport_text(const SipOptions& options) {
  if (options.transport == Transport::Udp) return "UDP";
  return options.tls ? "TLS" : "TCP";
}

}  // namespace

SipIds sip_ids() {
  return {.branch = std::string(kMagicCookie) + random_hex(kBranchDigits),
          .tag = random_hex(kTagDigits),
          .call_id = random_hex(kCallIdDigits) + "@glanth"};
}

std::string sip_options_request(const SipOptions& options, const SipIds& ids, const SocketAddress& local,
                                const SocketAddress& target) {
  const std::string uri = options.uri ? *options.uri : default_sip_uri(options, target);
  return fmt::format(
      "OPTIONS {} SIP/2.0\r\n"
      "Via: SIP/2.0/{} {};branch={};rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: <{}>;tag={}\r\n"
      "To: <{}>\r\n"
      "Call-ID: {}\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "User-Agent: glanth-check/{}\r\n"
      "Accept: application/sdp\r\n"
      "Content-Length: 0\r\n"
      "\r\n",
      uri, transport_text(options), host_and_port(local), ids.branch, options.from, ids.tag, uri, ids.call_id,
      version());
}

bool sip_response_matches(const SipResponse& response, const SipIds& ids) {
  return response.branch == ids.branch && response.call_id == ids.call_id && response.cseq_number == "1" &&
         response.cseq_method == "OPTIONS";
}

}  // namespace glanth
