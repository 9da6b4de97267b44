// Who holds the DNS-over-TCP connections, so that no one source can take them from the others. It belongs
// to the loop of the TCP listeners.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/address.h"

namespace glanth {

using ConnectionId = uint64_t;

struct Admission {
  ConnectionId id;
  std::optional<ConnectionId> closes;  // Of the source that holds the most, to make room.
};

// While connections are free anyone may take one. Once none is, a newcomer from a source that would still
// hold fewer than the source with the most takes the oldest connection of such a source; otherwise it is
// refused. So a source keeps all that it holds for as long as it holds no more than any other.
class TcpShares {
 public:
  explicit TcpShares(size_t capacity) : capacity_(capacity) {}

  // A source is an IPv4 address, or the /64 of an IPv6 one, which one host often has to itself.
  std::optional<Admission> admit(const IpAddress& peer);
  void release(ConnectionId id);

 private:
  std::optional<ConnectionId> make_room(const IpAddress& source);

  size_t capacity_;
  ConnectionId next_id_ = 0;
  std::map<ConnectionId, IpAddress> open_;  // By age.
  std::unordered_map<IpAddress, size_t> held_;
};

}  // namespace glanth
