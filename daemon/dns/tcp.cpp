#include "daemon/dns/tcp.h"

#include <netinet/tcp.h>

#include "daemon/dns/log.h"
#include "runtime/deadline.h"
#include "runtime/listener.h"
#include "runtime/race.h"

namespace glanth {
namespace {

constexpr std::chrono::seconds kIdleTimeout = 5s;

// Gives fewer bytes only at the end of the stream.
Task<Result<std::string>> read_exactly(AsyncFd& socket, size_t size) {
  std::string bytes(size, '\0');
  for (size_t filled = 0; filled < bytes.size();) {
    const auto count = co_await socket.read_some(std::span(bytes).subspan(filled));
    if (!count) co_return fail("{}", count.error());
    if (*count == 0) bytes.resize(filled);
    filled += *count;
  }
  co_return bytes;
}

// Sends what is owed and reads the next request. Gives nothing when the client has finished.
Task<Result<std::optional<std::string>>> exchange(AsyncFd& socket, std::string owed) {
  if (const auto sent = co_await socket.write_all(owed); !sent) co_return fail("{}", sent.error());

  CO_TRY_ASSIGN(const std::string prefix, co_await read_exactly(socket, dns::kLengthPrefixSize));
  if (prefix.empty()) co_return std::nullopt;
  if (prefix.size() < dns::kLengthPrefixSize) co_return fail("closed while reading length");

  const size_t size = ByteReader(prefix).u16();
  CO_TRY_ASSIGN(std::string request, co_await read_exactly(socket, size));
  if (request.empty() || request.size() < size) co_return fail("closed while reading message");
  co_return request;
}

// One time-out covers a reply and the whole of the next request, so no trickle keeps a connection open.
Task<Result<>> answer_requests(Accepted& client, DnsHandler& handler) {
  std::optional<std::string_view> reply;
  while (true) {
    std::string owed = reply ? dns::with_length_prefix(*reply) : std::string();
    auto next = co_await with_timeout(kIdleTimeout, exchange(client.socket, std::move(owed)));
    if (!next) co_return fail("nothing ready in {}s", kIdleTimeout.count());
    CO_TRY_ASSIGN(const auto request, *std::move(next));
    if (!request) co_return {};
    reply = handler.handle_dns_request(*request, client.peer);
  }
}

// Ends early when a source that holds fewer needs the place.
Task<> serve_shared_connection(Accepted client, DnsHandler& handler, TcpConnections& connections,
                               ConnectionId id, Wakeup closed) {
  const SocketAddress peer = client.peer;
  const auto ended = co_await race(serve_dns_tcp_connection(std::move(client), handler), closed.wait());
  if (ended.index() == 1)
    kDnsLog.debug("DNS TCP connection from {} closed for a source that holds fewer", peer);
  connections.shares.release(id);
  connections.closers.erase(id);
}

void admit(Accepted client, DnsHandler& handler, TcpConnections& connections) {
  const std::optional<Admission> admitted = connections.shares.admit(client.peer.ip);
  if (!admitted) {
    kDnsLog.debug("DNS TCP connection from {} closed: {} connections open", client.peer,
                  TcpConnections::kMaxConnections);
    return;
  }
  if (admitted->closes) connections.closers.at(*admitted->closes).notify();
  const Wakeup closed;
  connections.closers.emplace(admitted->id, closed);
  connections.jobs.spawn(
      serve_shared_connection(std::move(client), handler, connections, admitted->id, closed));
}

}  // namespace

Task<> serve_dns_tcp_connection(Accepted client, DnsHandler& handler) {
  // Replies to pipelined requests must not wait for one another's acknowledgement.
  std::ignore = set_socket_option(client.socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  const Result<> end = co_await answer_requests(client, handler);
  if (!end) kDnsLog.debug("DNS TCP connection from {}: {}", client.peer, end.error());
}

Task<> serve_dns_tcp(AsyncFd listener, DnsHandler& handler, TcpConnections& connections) {
  const auto report = [](const IoError& error) { kDnsLog.debug("DNS TCP accept: {}", error); };
  while (true) admit(co_await next_client(listener, report), handler, connections);
}

}  // namespace glanth
