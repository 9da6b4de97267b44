#include "runtime/platform/datagram_batch.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace glanth {
namespace {

constexpr size_t kBatchSize = 32;

// Rides out a thread's wait for a processor. The kernel grants no more than net.core.rmem_max.
constexpr int kReceiveBufferSize = 1 << 20;

union BoundAddress {
  sockaddr_in6 v6;
  sockaddr_in v4;
  sockaddr any;
};

IoResult<> set_option(const Fd& socket, int level, int name, int value) {
  if (::setsockopt(socket.get(), level, name, &value, sizeof(value)) != 0) return fail_errno();
  return {};
}

IoResult<> copy_v6_scope(const Fd& from, const Fd& to) {
  int v6_only = 0;
  socklen_t size = sizeof(v6_only);
  if (::getsockopt(from.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &size) != 0) return fail_errno();
  return set_option(to, IPPROTO_IPV6, IPV6_V6ONLY, v6_only);
}

IoResult<> prepare_for_sharing(const Fd& socket, const BoundAddress& address) {
  TRY(set_option(socket, SOL_SOCKET, SO_REUSEPORT, 1));
  TRY(set_option(socket, SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize));
  if (address.any.sa_family == AF_INET) {
    return set_option(socket, IPPROTO_IP, IP_PKTINFO, address.v4.sin_addr.s_addr == INADDR_ANY);
  }
  return set_option(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, IN6_IS_ADDR_UNSPECIFIED(&address.v6.sin6_addr));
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

IoResult<std::vector<Fd>> spread_socket(Fd bound, size_t count) {
  BoundAddress address{};
  socklen_t size = sizeof(address);
  if (::getsockname(bound.get(), &address.any, &size) != 0) return fail_errno();
  if (::fcntl(bound.get(), F_SETFL, 0) != 0) return fail_errno();
  TRY(prepare_for_sharing(bound, address));

  std::vector<Fd> sockets;
  sockets.push_back(std::move(bound));
  while (sockets.size() < count) {
    TRY_ASSIGN(Fd sibling, Fd::adopt(::socket(address.any.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
    if (address.any.sa_family == AF_INET6) TRY(copy_v6_scope(sockets.front(), sibling));
    TRY(prepare_for_sharing(sibling, address));
    if (::bind(sibling.get(), &address.any, size) != 0) return fail_errno();
    sockets.push_back(std::move(sibling));
  }
  return sockets;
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
