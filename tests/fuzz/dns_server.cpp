// What a client sends the DNS server: a stream of requests over TCP, which the server must take apart as RFC
// 1035 section 4.2.2 frames them, and the same requests over UDP from a few networks, under a rate limit.
#include <sys/socket.h>

#include <map>

#include "base/bytes.h"
#include "daemon/dns/handler.h"
#include "daemon/dns/tcp.h"
#include "runtime/loop.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

struct Request {
  std::string_view bytes;
  IpAddress client;
  Duration since_start;
};

// As the server frames them, with a client and a moment for each. The moments never go back.
std::vector<Request> requests_in(std::string_view stream) {
  std::vector<Request> requests;
  Duration since_start{};
  while (stream.size() >= dns::kLengthPrefixSize) {
    const size_t size = ByteReader(stream).u16();
    if (size == 0 || stream.size() < dns::kLengthPrefixSize + size) break;
    const std::string_view bytes = stream.substr(dns::kLengthPrefixSize, size);
    stream.remove_prefix(dns::kLengthPrefixSize + size);
    const auto pick = static_cast<uint8_t>(bytes.front());
    const std::string client = pick & 0x80 ? fmt::format("2001:db8:0:{}00::{}", pick % 4, pick)
                                           : fmt::format("192.0.{}.{}", pick % 4, pick);
    if (bytes.size() % 3 == 0) since_start += 1s;
    requests.push_back({bytes, IpAddress::parse(client).value(), since_start});
  }
  return requests;
}

// Each network's first `rate` requests of a second pass; beyond them truncation and silence take turns.
void check_limiter(const std::vector<Request>& requests, uint32_t rate) {
  const Instant start = monotonic_now();
  RateLimiter limiter(start);
  std::map<std::pair<IpAddress, int64_t>, uint32_t> counts;
  uint64_t truncated = 0;
  uint64_t dropped = 0;
  for (const Request& request : requests) {
    const IpAddress network = request.client.masked(request.client.is_v4() ? 24 : 56);
    const uint32_t count = ++counts[{network, request.since_start / 1s}];
    const RateVerdict verdict = limiter.rate_limit_check(request.client, rate, start + request.since_start);
    const RateVerdict expected = count <= rate             ? RateVerdict::Allow
                                 : (count - rate) % 2 == 1 ? RateVerdict::Truncate
                                                           : RateVerdict::Drop;
    require(verdict == expected);
    truncated += verdict == RateVerdict::Truncate;
    dropped += verdict == RateVerdict::Drop;
  }
  require(limiter.truncated() == truncated && limiter.dropped() == dropped);
}

// A reply that the server sends must decode, and answer the request that it was sent for.
void check_reply(std::string_view request, std::string_view reply) {
  const auto decoded = dns::decode_message(reply);
  const auto header = dns::decode_header(request);
  require(decoded && header && decoded->header.response && decoded->header.id == header->id);
}

Task<> send_and_finish(AsyncFd& socket, std::string_view stream) {
  std::ignore = co_await socket.write_all(stream);
  ::shutdown(socket.get(), SHUT_WR);
}

// Everything that the server sends back, until it closes the connection.
Task<std::string> converse_over_tcp(std::string_view stream, DnsHandler& handler) {
  std::array<int, 2> ends{};
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) == 0);
  AsyncFd client{Fd(ends[0])};
  const Job server(
      serve_dns_tcp_connection({AsyncFd(Fd(ends[1])), SocketAddress::parse("192.0.2.1:9").value()}, handler));
  const Job sender(send_and_finish(client, stream));
  std::string received;
  std::array<char, 4096> buffer;
  while (const size_t count = (co_await client.read_some(buffer)).value_or(0))
    received.append(buffer.data(), count);
  co_return received;
}

void check_tcp(std::string_view stream, const DnsContext& context) {
  Loop loop;
  DnsHandler handler(context, Transport::Tcp);
  const std::string received = loop.run(converse_over_tcp(stream, handler));
  std::string_view replies = received;
  for (const Request& request : requests_in(stream)) {
    const auto header = dns::decode_header(request.bytes);
    if (!header || header->response) continue;
    require(replies.size() >= dns::kLengthPrefixSize);
    const size_t size = ByteReader(replies).u16();
    require(replies.size() >= dns::kLengthPrefixSize + size);
    check_reply(request.bytes, replies.substr(dns::kLengthPrefixSize, size));
    replies.remove_prefix(dns::kLengthPrefixSize + size);
  }
  require(replies.empty());
}

}  // namespace

void fuzz(std::string_view input) {
  if (input.empty()) return;
  const uint32_t rate = 1 + static_cast<uint8_t>(input.front()) % 4;
  input.remove_prefix(1);
  const std::vector<Request> requests = requests_in(input);
  check_limiter(requests, rate);

  static const auto view = std::make_shared<StateTable>();
  const DnsContext context({.zone = "test", .rate_limit = rate}, 1, view);
  DnsHandler udp(context, Transport::Udp);
  for (const Request& request : requests) {
    if (const auto reply = udp.handle_dns_request(request.bytes, {request.client, 53})) {
      check_reply(request.bytes, *reply);
    }
  }
  check_tcp(input, context);
}

}  // namespace glanth
