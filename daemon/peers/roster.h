// Who can be given a service's backends to check: the live members that do not keep it out of the group.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "daemon/peers/message.h"

namespace glanth {

class Roster {
 public:
  // Changes whenever the candidates of some service may have.
  uint64_t version() const { return version_; }

  std::set<SocketAddress> checker_candidates(uint32_t tag) const;
  bool is_live(const SocketAddress& member) const { return off_tags_.contains(member); }
  bool announces_off(const SocketAddress& member, uint32_t tag) const;

  // What a member announced is forgotten when it stops being live.
  void set_live_members(const std::set<SocketAddress>& members);

  // From a live member. A heartbeat that a later one has overtaken on the way is ignored.
  void take_heartbeat(const SocketAddress& member, MessageNumber number, std::span<const uint32_t> off);

  void keep_members(const std::set<SocketAddress>& members);

 private:
  std::map<SocketAddress, std::set<uint32_t>> off_tags_;  // Has an entry for exactly the live members.
  std::map<SocketAddress, MessageNumber> heartbeat_order_;
  uint64_t version_ = 0;
};

}  // namespace glanth
