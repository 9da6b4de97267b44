#include "runtime/socket.h"

#include <netinet/tcp.h>

#include <cstring>

#include "base/bytes.h"

namespace glanth {
namespace {

constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

IoResult<Fd> open_socket(Transport transport, const SocketAddress& address) {
  const int type = transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM;
  return Fd::adopt(::socket(address.ip.is_v4() ? AF_INET : AF_INET6, type | kSocketFlags, 0));
}

}  // namespace

NativeAddress NativeAddress::of(const SocketAddress& address) {
  NativeAddress native;
  const std::string_view ip = address.ip.bytes();
  if (address.ip.is_v4()) {
    sockaddr_in v4{.sin_family = AF_INET, .sin_port = htons(address.port)};
    std::memcpy(&v4.sin_addr, ip.data(), ip.size());
    std::memcpy(&native.storage, &v4, sizeof(v4));
    native.size = sizeof(v4);
  } else {
    native.storage = {
        .sin6_family = AF_INET6, .sin6_port = htons(address.port), .sin6_scope_id = address.scope_id};
    std::memcpy(&native.storage.sin6_addr, ip.data(), ip.size());
  }
  return native;
}

SocketAddress NativeAddress::to_address() const {
  if (storage.sin6_family == AF_INET6) {
    return {*IpAddress::from_bytes(byte_view(&storage.sin6_addr, sizeof(in6_addr))), ntohs(storage.sin6_port),
            storage.sin6_scope_id};
  }
  sockaddr_in v4{};
  std::memcpy(&v4, &storage, sizeof(v4));
  return {*IpAddress::from_bytes(byte_view(&v4.sin_addr, sizeof(in_addr))), ntohs(v4.sin_port)};
}

IoResult<Fd> bind_socket(Transport transport, const SocketAddress& address, V6Scope scope) {
  TRY_ASSIGN(Fd socket, open_socket(transport, address));
  // On UDP the option would let two daemons share a port without either noticing.
  if (transport == Transport::Tcp) TRY(set_socket_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1));
  if (scope == V6Scope::V6Only) TRY(set_socket_option(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1));
  const auto native = NativeAddress::of(address);
  if (::bind(socket.get(), native.get(), native.size) != 0) return fail_errno();
  if (transport == Transport::Tcp && ::listen(socket.get(), SOMAXCONN) != 0) return fail_errno();
  return socket;
}

IoResult<SocketAddress> local_address(int socket) {
  NativeAddress native;
  if (::getsockname(socket, native.get(), &native.size) != 0) return fail_errno();
  return native.to_address();
}

Task<IoResult<AsyncFd>> connect_tcp(SocketAddress target, HandshakeAck ack) {
  CO_TRY_ASSIGN(Fd fd, open_socket(Transport::Tcp, target));
  // Only a packet is at stake, so a refusal is no failure.
  if (ack == HandshakeAck::WithFirstSegment) {
    std::ignore = set_socket_option(fd.get(), IPPROTO_TCP, TCP_QUICKACK, 0);
  }
  AsyncFd socket(std::move(fd));
  const auto native = NativeAddress::of(target);
  // Calling connect again tells how the attempt stands. One to this host is settled without any wait.
  while (::connect(socket.get(), native.get(), native.size) != 0 && errno != EISCONN) {
    if (errno == EALREADY) {
      CO_TRY(co_await socket.wait(Direction::Write));
    } else if (errno != EINPROGRESS && errno != EINTR) {
      co_return fail_errno();
    }
  }
  co_return socket;
}

Task<IoResult<Accepted>> accept_tcp(AsyncFd& listener) {
  NativeAddress peer;
  const auto accept = [&peer](int fd) { return ::accept4(fd, peer.get(), &peer.size, kSocketFlags); };
  CO_TRY_ASSIGN(const size_t fd, co_await listener.retry(Direction::Read, accept));
  co_return Accepted{AsyncFd(Fd(static_cast<int>(fd))), peer.to_address()};
}

Task<IoResult<Datagram>> receive_from(AsyncFd& socket, std::span<char> buffer) {
  NativeAddress sender;
  const auto receive = [&](int fd) {
    return ::recvfrom(fd, buffer.data(), buffer.size(), 0, sender.get(), &sender.size);
  };
  CO_TRY_ASSIGN(const size_t size, co_await socket.retry(Direction::Read, receive));
  co_return Datagram{{buffer.data(), size}, sender.to_address()};
}

Task<IoResult<size_t>> send_to(AsyncFd& socket, std::string_view bytes, const SocketAddress& target) {
  return socket.retry(Direction::Write, [bytes, native = NativeAddress::of(target)](int fd) {
    return ::sendto(fd, bytes.data(), bytes.size(), 0, native.get(), native.size);
  });
}

}  // namespace glanth
