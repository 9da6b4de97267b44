#include "check/sip/check.h"

#include "base/utf8.h"
#include "check/frame/connection.h"
#include "check/frame/udp.h"
#include "check/sip/request.h"
#include "check/sip/response.h"

namespace glanth {
namespace {

constexpr size_t kMaxResponseSize = 65536;

Task<CheckResult<SipResponse>> ask_over_udp(const Probe& probe, const SipOptions& options) {
  CO_TRY_ASSIGN(UdpLink link, udp_connect(probe.target));
  const SipIds ids = sip_ids();
  const std::string request = sip_options_request(options, ids, link.local, probe.target);

  SipResponse response;
  const auto acceptor = [&](std::string_view datagram) -> CheckResult<Reception> {
    TRY_ASSIGN(response, sip_parse_response(sip_datagram_head(datagram)));
    return sip_response_matches(response, ids) && response.is_final() ? Reception::Accept : Reception::Ignore;
  };
  CO_TRY(co_await udp_round_trip(link, probe, request, acceptor));
  co_return response;
}

// Gives nothing for line ends between responses.
Task<CheckResult<std::optional<SipResponse>>> read_response(Connection& connection) {
  SipFramer framer;
  while (true) {
    CO_TRY_ASSIGN(const size_t size, framer.sip_frame(connection.buffered()));
    if (size > kMaxResponseSize) {
      co_return fail_down("query: response longer than {} bytes", kMaxResponseSize);
    }
    if (size <= connection.buffered().size()) {
      connection.take(size);
      co_return framer.take_response();
    }
    CO_TRY_ASSIGN(const size_t count, in_phase("query: ", co_await connection.fill()));
    if (count == 0) co_return fail_down("query: connection closed before a response");
  }
}

Task<CheckResult<SipResponse>> ask_over_tcp(const Probe& probe, const SipOptions& options) {
  CO_TRY_ASSIGN(Connection connection, co_await timed_connect(probe, options.tls));
  CO_TRY_ASSIGN(const SocketAddress local, connection.local_address());
  const SipIds ids = sip_ids();
  CO_TRY(co_await connection.send("query: ", sip_options_request(options, ids, local, probe.target)));

  while (true) {
    CO_TRY_ASSIGN(auto response, co_await read_response(connection));
    if (!response) continue;
    if (!sip_response_matches(*response, ids)) {
      co_return fail_down("query: response does not match the request");
    }
    if (response->is_final()) co_return *std::move(response);
  }
}

}  // namespace

Task<CheckResult<>> sip_check(const Probe& probe, const SipOptions& options) {
  const auto ask = options.transport == Transport::Udp ? ask_over_udp : ask_over_tcp;
  CO_TRY_ASSIGN(const SipResponse response, co_await ask(probe, options));
  if (accepts_status(options.expect_status, response.status)) co_return {};
  const std::string status_line = fmt::format("{} {}", response.status, printable_excerpt(response.reason));
  co_return fail_down("status: {}", trim_end(status_line));
}

}  // namespace glanth
