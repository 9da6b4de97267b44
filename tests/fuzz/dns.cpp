// A DNS message, for the decoder that the check shares and for the server. Every reply must decode.
#include "daemon/dns/handler.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

// With more backends than an answer over UDP has room for.
std::shared_ptr<StateTable> view_of_one_service() {
  ServiceRecord web{.name = "web.test"};
  for (int host = 1; host <= 20; ++host) {
    for (const auto& ip : {fmt::format("192.0.2.{}", host), fmt::format("2001:db8::{}", host)}) {
      web.backends.push_back({.id = ip, .ip = ip, .port = 80, .state = HealthState::Healthy});
    }
  }
  auto view = std::make_shared<StateTable>();
  view->replace_services({{.record = web}}, std::nullopt);
  return view;
}

}  // namespace

void fuzz(std::string_view input) {
  static const DnsContext context({.zone = "test", .rate_limit = 0}, 1, view_of_one_service());
  const auto request = dns::decode_message(input);
  for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
    DnsHandler handler(context, transport);
    const auto bytes = handler.handle_dns_request(input, SocketAddress::parse("192.0.2.1:9").value());
    if (!bytes) continue;
    const auto reply = dns::decode_message(*bytes);
    require(reply && reply->header.response && reply->header.id == dns::decode_header(input)->id);
    if (request && reply->question) require(reply->question == request->question);
  }
}

}  // namespace glanth
