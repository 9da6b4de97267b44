// The sockets of a server that listens on a list of addresses: binding them, and taking their clients.
#pragma once

#include <functional>
#include <span>

#include "runtime/socket.h"

namespace glanth {

// "cannot listen on 127.0.0.1:53 (udp): ..."
std::unexpected<std::string> fail_to_listen(Transport transport, const SocketAddress& address,
                                            const IoError& error);

// Binds one of the `listed` addresses. [::] takes IPv4 too, unless the list gives the port's IPv4 side to
// another socket.
Result<Fd> bind_listener(Transport transport, const SocketAddress& address,
                         std::span<const SocketAddress> listed);

// Outlasts failures, which are told to `report` if there is one. It pauses after each, since a listener that
// is short of descriptors would fail again at once.
Task<Accepted> next_client(AsyncFd& listener, std::function<void(const IoError&)> report = {});

}  // namespace glanth
