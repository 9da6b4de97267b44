/*
 * Binds listening sockets and accepts TCP clients, trying again after each failure until one
 * arrives.
 */
#include "runtime/listener.h"

#include <algorithm>

#include "runtime/deadline.h"

namespace glanth {
namespace {

constexpr Duration kAcceptPause = 100ms;

}  // namespace

std::unexpected<std::string> fail_to_listen(Transport transport, const SocketAddress& address,
                                            const IoError& error) {
  return fail("cannot listen on {} ({}): {}", address, transport == Transport::Tcp ? "tcp" : "udp", error);
}

Result<Fd> bind_listener(Transport transport, const SocketAddress& address,
                         std::span<const SocketAddress> listed) {
  const auto takes_v4 = [&](const SocketAddress& other) {
    return other.ip.is_v4() && other.port == address.port;
  };
  // With the IPv6 wildcard and an IPv4 address both listed at port 80, the IPv6 socket takes IPv6
  // alone, or it could claim the IPv4 side too and the two binds would collide.
  const bool v6_only =
      address.ip.is_v6() && address.ip.is_unspecified() && std::ranges::any_of(listed, takes_v4);
  auto socket = bind_socket(transport, address, v6_only ? V6Scope::V6Only : V6Scope::SystemDefault);
  if (!socket) return fail_to_listen(transport, address, socket.error());
  return *std::move(socket);
}

Task<Accepted> next_client(AsyncFd& listener, std::function<void(const IoError&)> report) {
  while (true) {
    auto client = co_await accept_tcp(listener);
    if (client) co_return *std::move(client);
    // That client left before it was accepted, which says nothing about the listener.
    if (client.error().is(ECONNABORTED)) continue;
    if (report) report(client.error());
    // Other errors, such as a lack of descriptors, can last, and without a pause the loop would
    // spin.
    co_await sleep_for(kAcceptPause);
  }
}

}  // namespace glanth
