#include "runtime/platform/datagram_batch.h"

#include <sys/socket.h>

#include <array>
#include <cstring>

namespace glanth {
namespace {

constexpr size_t kBatchSize = 32;

IoResult<> set_option(const Fd& socket, int level, int name, int value) {
  if (::setsockopt(socket.get(), level, name, &value, sizeof(value)) != 0) return fail_errno();
  return {};
}

IoResult<int> get_option(const Fd& socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  if (::getsockopt(socket.get(), level, name, &value, &size) != 0) return fail_errno();
  return value;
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

IoResult<Fd> open_sibling_socket(const Fd& bound) {
  sockaddr_in6 storage{};
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  socklen_t size = sizeof(storage);
  if (::getsockname(bound.get(), address, &size) != 0) return fail_errno();

  TRY_ASSIGN(Fd sibling, Fd::adopt(::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
  if (address->sa_family == AF_INET6) {
    TRY_ASSIGN(const int v6_only, get_option(bound, IPPROTO_IPV6, IPV6_V6ONLY));
    TRY(set_option(sibling, IPPROTO_IPV6, IPV6_V6ONLY, v6_only));
  }
  TRY(set_option(bound, SOL_SOCKET, SO_REUSEPORT, 1));
  TRY(set_option(sibling, SOL_SOCKET, SO_REUSEPORT, 1));
  if (::bind(sibling.get(), address, size) != 0) return fail_errno();
  return sibling;
}

IoResult<> report_destinations(const Fd& socket) {
  TRY_ASSIGN(const int family, get_option(socket, SOL_SOCKET, SO_DOMAIN));
  if (family == AF_INET) return set_option(socket, IPPROTO_IP, IP_PKTINFO, 1);
  return set_option(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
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
