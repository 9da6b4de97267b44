#include "runtime/platform/datagram_batch.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <limits>
#include <tuple>

namespace glanth {
namespace {

constexpr size_t kBatchSize = 32;

// Rides out a thread's wait for a processor. The kernel grants no more than net.core.rmem_max.
constexpr int kReceiveBufferSize = 1 << 20;

constexpr int kNoSuchInterface = std::numeric_limits<int>::max();

struct BoundAddress {
  union {
    sockaddr_in6 v6;
    sockaddr_in v4;
    sockaddr any;
  };
  socklen_t size = sizeof(v6);
};

IoResult<int> get_option(const Fd& socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  if (::getsockopt(socket.get(), level, name, &value, &size) != 0) return fail_errno();
  return value;
}

// Another socket on the address of `bound`. Both then have the option that permits this.
IoResult<Fd> bind_beside(const Fd& bound, const BoundAddress& address, int reuse_option) {
  TRY_ASSIGN(Fd socket, Fd::adopt(::socket(address.any.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
  if (address.any.sa_family == AF_INET6) {
    TRY_ASSIGN(const int v6_only, get_option(bound, IPPROTO_IPV6, IPV6_V6ONLY));
    TRY(set_socket_option(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, v6_only));
  }
  TRY(set_socket_option(bound.get(), SOL_SOCKET, reuse_option, 1));
  TRY(set_socket_option(socket.get(), SOL_SOCKET, reuse_option, 1));
  if (::bind(socket.get(), &address.any, address.size) != 0) return fail_errno();
  return socket;
}

IoResult<> prepare_for_serving(const Fd& socket, const BoundAddress& address) {
  if (::fcntl(socket.get(), F_SETFL, 0) != 0) return fail_errno();
  TRY(set_socket_option(socket.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize));
  if (address.any.sa_family == AF_INET) {
    return set_socket_option(socket.get(), IPPROTO_IP, IP_PKTINFO, address.v4.sin_addr.s_addr == INADDR_ANY);
  }
  return set_socket_option(socket.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO,
                           IN6_IS_ADDR_UNSPECIFIED(&address.v6.sin6_addr));
}

// The kernel spreads datagrams only over sockets that keep SO_REUSEPORT, which any program of the same user
// could join. But a bind is judged by the newest socket on the port, and the guard will not share. It is tied
// to an interface that does not exist, so that it takes no datagram itself.
IoResult<Fd> bind_guard(const std::vector<Fd>& sockets, const BoundAddress& address) {
  for (const Fd& socket : sockets) TRY(set_socket_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1));
  TRY_ASSIGN(Fd guard, bind_beside(sockets.front(), address, SO_REUSEADDR));
  for (const Fd& socket : sockets) TRY(set_socket_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 0));
  TRY(set_socket_option(guard.get(), SOL_SOCKET, SO_REUSEADDR, 0));

  std::ignore = set_socket_option(guard.get(), SOL_SOCKET, SO_BINDTOIFINDEX, kNoSuchInterface);
  if (get_option(guard, SOL_SOCKET, SO_BINDTOIFINDEX) != kNoSuchInterface) return Fd();
  return guard;
}

// The destination that came with a request serves as the source of its reply. The interface is left to the
// routing table, or to the zone index of a link-local client.
void forget_interface(msghdr& message) {
  cmsghdr* control = CMSG_FIRSTHDR(&message);
  if (!control) return;
  const size_t offset = control->cmsg_level == IPPROTO_IP ? offsetof(in_pktinfo, ipi_ifindex)
                                                          : offsetof(in6_pktinfo, ipi6_ifindex);
  std::memset(CMSG_DATA(control) + offset, 0, sizeof(int));
}

}  // namespace

IoResult<SpreadSocket> spread_socket(Fd bound, size_t count) {
  BoundAddress address{};
  if (::getsockname(bound.get(), &address.any, &address.size) != 0) return fail_errno();

  std::vector<Fd> sockets;
  sockets.push_back(std::move(bound));
  while (sockets.size() < count) {
    TRY_ASSIGN(Fd sibling, bind_beside(sockets.front(), address, SO_REUSEPORT));
    sockets.push_back(std::move(sibling));
  }
  for (const Fd& socket : sockets) TRY(prepare_for_serving(socket, address));
  TRY_ASSIGN(Fd guard, bind_guard(sockets, address));
  return SpreadSocket{std::move(sockets), std::move(guard)};
}

void stop_receiving(const Fd& socket) {
  // On a socket without a peer this reports ENOTCONN, and works all the same.
  ::shutdown(socket.get(), SHUT_RD);
}

struct DatagramBatch::Buffers {
  struct Slot {
    sockaddr_in6 sender;
    iovec extent;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> control;
    std::array<char, kMaxSize> bytes;
  };

  std::array<Slot, kBatchSize> slots;
  std::array<mmsghdr, kBatchSize> received;
  std::array<mmsghdr, kBatchSize> replies;
  size_t used = kBatchSize;  // The slots that must be set up before the next receive.
};

DatagramBatch::DatagramBatch(const Fd& socket)
    : socket_(socket.get()), buffers_(std::make_unique<Buffers>()) {}

DatagramBatch::~DatagramBatch() = default;

IoResult<size_t> DatagramBatch::receive() {
  for (size_t i = 0; i < buffers_->used; ++i) {
    Buffers::Slot& slot = buffers_->slots[i];
    slot.extent = {slot.bytes.data(), slot.bytes.size()};
    buffers_->received[i].msg_hdr = {.msg_name = &slot.sender,
                                     .msg_namelen = sizeof(slot.sender),
                                     .msg_iov = &slot.extent,
                                     .msg_iovlen = 1,
                                     .msg_control = slot.control.data(),
                                     .msg_controllen = slot.control.size()};
  }
  const int count = ::recvmmsg(socket_, buffers_->received.data(), kBatchSize, MSG_WAITFORONE, nullptr);
  if (count < 0) return fail_errno();
  return buffers_->used = count;
}

std::string_view DatagramBatch::datagram(size_t index) const {
  return {buffers_->slots[index].bytes.data(), buffers_->received[index].msg_len};
}

const sockaddr_in6& DatagramBatch::sender(size_t index) const {
  return buffers_->slots[index].sender;
}

void DatagramBatch::queue_reply(size_t index, std::string_view bytes) {
  Buffers::Slot& slot = buffers_->slots[index];
  slot.extent.iov_len = bytes.copy(slot.bytes.data(), slot.bytes.size());
  msghdr& reply = buffers_->replies[replies_++].msg_hdr;
  reply = buffers_->received[index].msg_hdr;
  forget_interface(reply);
}

void DatagramBatch::send_replies(const std::function<void(const IoError&)>& report) {
  for (size_t next = 0; next < replies_;) {
    const auto left = static_cast<unsigned>(replies_ - next);
    const int sent = ::sendmmsg(socket_, &buffers_->replies[next], left, MSG_DONTWAIT);
    if (sent < 0) report(IoError::from_errno());
    next += std::max(sent, 1);
  }
  replies_ = 0;
}

}  // namespace glanth
