// TCP and UDP sockets, all non-blocking and closed on exec.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <span>

#include "base/address.h"
#include "runtime/async_fd.h"

namespace glanth {

// A socket address as system calls take and fill it.
struct NativeAddress {
  static NativeAddress of(const SocketAddress& address);

  SocketAddress to_address() const;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }

  sockaddr_in6 storage{};
  socklen_t size = sizeof(storage);
};

enum class Transport : uint8_t { Tcp, Udp };

// Whether a socket bound to [::] takes IPv4 as well.
enum class V6Scope : uint8_t { SystemDefault, V6Only };

// A bound socket; for TCP a listening one.
IoResult<Fd> bind_socket(Transport transport, const SocketAddress& address,
                         V6Scope scope = V6Scope::SystemDefault);

IoResult<SocketAddress> local_address(int socket);

// When the handshake's last acknowledgement leaves. Held back, it rides on the client's first segment, its
// request or its FIN, which saves a packet; but a server that speaks first would not hear of the connection
// until the delayed acknowledgement fires, up to 200 ms later. Either way the connection is established, for
// the client, once the server's SYN-ACK has arrived.
enum class HandshakeAck : uint8_t { AtOnce, WithFirstSegment };

// Has no time limit of its own.
Task<IoResult<AsyncFd>> connect_tcp(SocketAddress target, HandshakeAck ack = HandshakeAck::AtOnce);

struct Accepted {
  AsyncFd socket;
  SocketAddress peer;
};

Task<IoResult<Accepted>> accept_tcp(AsyncFd& listener);

struct Datagram {
  std::string_view bytes;
  SocketAddress sender;
};

// A datagram that is longer than the buffer is cut.
Task<IoResult<Datagram>> receive_from(AsyncFd& socket, std::span<char> buffer);

Task<IoResult<size_t>> send_to(AsyncFd& socket, std::string_view bytes, const SocketAddress& target);

}  // namespace glanth
