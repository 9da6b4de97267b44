/*
 * Shares one UDP socket per address family among all routes and hands each arriving datagram to
 * the route it belongs to. Opening a route finds or creates the endpoint, whose detached loop
 * reads the socket and looks up the sender in `by_server`, then the start of the connection id. A
 * route enters its inbox there when constructed and removes it when destroyed. Sending uses the
 * same socket but needs no lookup.
 */
#include "check/quic/endpoint.h"

#include <array>
#include <map>

#include "base/bytes.h"
#include "base/random.h"
#include "check/frame/udp.h"
#include "runtime/job.h"
#include "runtime/socket.h"

namespace glanth::quic {
namespace {

constexpr size_t kIdPrefixSize = 8;
constexpr size_t kInboxCapacity = 256;
constexpr int kReceiveBufferSize = 4 << 20;

// RFC 8999, section 5, and RFC 9000, section 10.3.
constexpr uint8_t kLongHeaderBit = 0x80;
// The first byte is already read at that point; these are the 4-byte version and the 1-byte length
// of the destination id.
constexpr size_t kLongHeaderFieldsBeforeId = 5;
constexpr size_t kMinStatelessResetSize = 21;

}  // namespace

class Endpoint {
 public:
  using Inboxes = std::map<std::string, Channel<std::string>, std::less<>>;

  explicit Endpoint(Fd bound) : socket(std::move(bound)) {}

  // The loop holds its own reference, so once opened the endpoint stays alive while the loop runs,
  // even when no route is left.
  static Task<> serve(std::shared_ptr<Endpoint> endpoint) {
    std::string buffer(kMaxDatagramSize, '\0');
    while (true) {
      if (const auto datagram = co_await receive_from(endpoint->socket, buffer)) endpoint->deliver(*datagram);
    }
  }

  AsyncFd socket;
  std::map<SocketAddress, Inboxes> by_server;

 private:
  void deliver(const Datagram& datagram) const {
    const auto server = by_server.find({datagram.sender.ip, datagram.sender.port});
    if (server == by_server.end()) return;
    const Inboxes& inboxes = server->second;

    ByteReader reader(datagram.bytes);
    // The prefix lies at bytes 1 to 8 of a short header, and at bytes 6 to 13 of a long one.
    const bool is_long = (reader.u8() & kLongHeaderBit) != 0;
    if (is_long) reader.skip(kLongHeaderFieldsBeforeId);
    if (const auto named = inboxes.find(reader.bytes(kIdPrefixSize)); named != inboxes.end()) {
      named->second.send(std::string(datagram.bytes));
    } else if (!is_long && datagram.bytes.size() >= kMinStatelessResetSize) {
      // A stateless reset names no connection: only the one that it is meant for knows its token.
      for (const auto& [prefix, inbox] : inboxes) inbox.send(std::string(datagram.bytes));
    }
  }
};

CheckResult<std::unique_ptr<Route>> Route::open(const SocketAddress& target) {
  static std::array<std::weak_ptr<Endpoint>, 2> by_family;
  std::weak_ptr<Endpoint>& shared = by_family[target.ip.is_v4() ? 0 : 1];
  std::shared_ptr<Endpoint> endpoint = shared.lock();
  if (!endpoint) {
    auto socket = bind_socket(Transport::Udp, {.ip = target.ip.masked(0)});
    if (!socket) return fail_error("quic: cannot open a UDP socket: {}", socket.error());
    // A refusal is ignored, since the socket works with the system's buffer size too.
    std::ignore = set_socket_option(socket->get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize);
    shared = endpoint = std::make_shared<Endpoint>(*std::move(socket));
    detach(Endpoint::serve(endpoint));
  }
  // Refused here because `send` reports no failure.
  if (target.port == 0 || target.ip.is_unspecified()) {
    return fail_error("quic: invalid remote address: {}", target);
  }
  return std::make_unique<Route>(std::move(endpoint), target);
}

Route::Route(std::shared_ptr<Endpoint> endpoint, const SocketAddress& target)
    : endpoint_(std::move(endpoint)),
      target_(target),
      id_prefix_(random_bytes(kIdPrefixSize)),
      inbox_(kInboxCapacity) {
  endpoint_->by_server[target_].emplace(id_prefix_, inbox_);
}

// The lookup needs no check: the constructor made the server's entry, and it goes only with its
// last prefix.
Route::~Route() {
  const auto server = endpoint_->by_server.find(target_);
  server->second.erase(id_prefix_);
  if (server->second.empty()) endpoint_->by_server.erase(server);
}

// The first 8 bytes are the same in each id of this route, the other 8 are fresh. One table entry
// thus finds the route under any number of ids.
std::string Route::new_connection_id() const {
  return id_prefix_ + random_bytes(kConnectionIdSize - kIdPrefixSize);
}

void Route::send(std::string_view datagram) const {
  const auto native = NativeAddress::of(target_);
  ::sendto(endpoint_->socket.get(), datagram.data(), datagram.size(), 0, native.get(), native.size);
}

}  // namespace glanth::quic
