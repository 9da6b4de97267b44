#include "check/dns/check.h"

#include <algorithm>

#include "base/random.h"
#include "check/frame/framing.h"
#include "check/frame/udp.h"
#include "dns/decoder.h"
#include "dns/encoder.h"

namespace glanth {
namespace {

using namespace dns;

struct Query {
  uint16_t id;
  const Question& question;
  std::string_view bytes;
};

CheckResult<size_t> frame_size(std::string_view received) {
  return kLengthPrefixSize + ByteReader(received).u16();
}

constexpr Framing kFraming{.frame_size = frame_size,
                           .max_frame = kLengthPrefixSize + kMaxMessageSize,
                           .closed = "unexpected end of file"};

CheckResult<Message> decode_response(std::string_view bytes) {
  auto message = decode_message(bytes);
  if (!message) return fail_down("query: {}", message.error());
  return *std::move(message);
}

bool dns_response_matches(const Message& message, const Query& query) {
  return message.header.response && message.header.id == query.id && message.question == query.question;
}

CheckResult<Reception> dns_accept_response(std::string_view datagram, const Query& query) {
  if (ByteReader reader(datagram); reader.u16() != query.id || !reader.ok()) return Reception::Ignore;
  TRY_ASSIGN(const Message message, decode_response(datagram));
  return dns_response_matches(message, query) ? Reception::Accept : Reception::Ignore;
}

Task<CheckResult<std::string>> ask_over_udp(const Probe& probe, const Query& query) {
  CO_TRY_ASSIGN(UdpLink link, udp_connect(probe.target));
  const auto accept = [&query](std::string_view datagram) { return dns_accept_response(datagram, query); };
  co_return co_await udp_round_trip(link, probe, query.bytes, accept);
}

Task<CheckResult<std::string>> ask_over_tcp(const Probe& probe, const Query& query) {
  CO_TRY_ASSIGN(Connection connection, co_await tcp_connect(probe.target));
  CO_TRY(co_await connection.send("query: ", with_length_prefix(query.bytes)));
  CO_TRY_ASSIGN(const std::string frame, co_await read_frame(connection, kFraming, "query: "));
  co_return frame.substr(kLengthPrefixSize);
}

CheckResult<> judge(const Message& response, const DnsOptions& options) {
  if (std::ranges::count(options.expect_rcode, response.header.rcode) == 0) {
    return fail_down("rcode: {}", dns_rcode_name(response.header.rcode));
  }
  if (options.expect_answer && std::ranges::count(response.answer_types, options.question.type) == 0) {
    return fail_down("answer: no {} records{}", dns_type_name(options.question.type),
                     response.header.truncated ? R"( (truncated; set transport = "tcp"))" : "");
  }
  return {};
}

}  // namespace

Task<CheckResult<>> dns_check(const Probe& probe, const DnsOptions& options) {
  const Header header{.id = static_cast<uint16_t>(random_u64()),
                      .recursion_desired = options.recursion_desired};
  Encoder encoder;
  encoder.begin(options.question);
  const Query query{.id = header.id, .question = options.question, .bytes = encoder.finish(header)};

  const auto ask = options.transport == Transport::Udp ? ask_over_udp : ask_over_tcp;
  CO_TRY_ASSIGN(const std::string bytes, co_await ask(probe, query));
  CO_TRY_ASSIGN(const Message response, decode_response(bytes));
  if (!dns_response_matches(response, query)) co_return fail_down("query: response does not match the query");
  co_return judge(response, options);
}

}  // namespace glanth
