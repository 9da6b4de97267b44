// Binds the sockets of a server that listens on a list of addresses.
#pragma once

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

}  // namespace glanth
