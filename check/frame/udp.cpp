/*
 * Opens a connected UDP socket and runs a request and answer over it. Each attempt writes the
 * request, then reads datagrams until the acceptor takes one or fails; ignored datagrams only keep
 * the loop going.
 */
#include "check/frame/udp.h"

#include <array>

#include "check/frame/io_failure.h"
#include "runtime/deadline.h"
#include "runtime/socket.h"

namespace glanth {
namespace {

Task<CheckResult<std::string>> await_answer(AsyncFd& socket, const Acceptor& acceptor) {
  // One buffer serves all the checks of a loop, since nothing else runs between a read and its use.
  thread_local std::array<char, kMaxDatagramSize> buffer;
  while (true) {
    CO_TRY_ASSIGN(const size_t size, in_phase("connect: ", co_await socket.read_some(buffer)));
    const std::string_view datagram(buffer.data(), size);
    CO_TRY_ASSIGN(const Reception reception, acceptor(datagram));
    // The answer is copied out, since the next read on this thread overwrites the buffer.
    if (reception == Reception::Accept) co_return std::string(datagram);
  }
}

Task<CheckResult<std::string>> attempt(AsyncFd& socket, std::string_view request, const Acceptor& acceptor) {
  CO_TRY(in_phase("connect: ", co_await socket.write_all(request)));
  co_return co_await await_answer(socket, acceptor);
}

}  // namespace

CheckResult<UdpLink> udp_connect(const SocketAddress& target) {
  // Masking to zero bits gives the wildcard address of the target's own family, so the socket fits
  // IPv4 and IPv6 targets alike.
  const SocketAddress any{.ip = target.ip.masked(0)};
  auto socket = bind_socket(Transport::Udp, any);
  if (!socket) return fail_error("connect: {}", socket.error());
  const auto native = NativeAddress::of(target);
  if (::connect(socket->get(), native.get(), native.size) != 0) {
    return io_check_error("connect: ", IoError::from_errno());
  }
  // Asked only after connect, which makes the kernel choose the local address for this target;
  // before that it is the wildcard.
  const auto local = local_address(socket->get());
  if (!local) return fail_error("connect: {}", local.error());
  return UdpLink{AsyncFd(*std::move(socket)), *local};
}

Task<CheckResult<std::string>> udp_round_trip(UdpLink& link, const Probe& probe, std::string_view request,
                                              Acceptor acceptor) {
  auto first = co_await with_timeout(probe.budget / 2, attempt(link.socket, request, acceptor));
  // An attempt that fails within its half is final too: only silence leads to the resend. With a
  // budget of 4 s that comes after 2 s, and on the same socket a late answer to the first request
  // still counts.
  if (first) co_return *std::move(first);
  co_return co_await attempt(link.socket, request, acceptor);
}

}  // namespace glanth
