/*
 * Tracks what each live member announced as off and moves the version when that or the live set
 * changes, so rankings can be reused in between.
 */
#include "daemon/peers/roster.h"

#include <utility>

namespace glanth {

std::set<SocketAddress> Roster::checker_candidates(uint32_t tag) const {
  std::set<SocketAddress> candidates;
  for (const auto& [member, off] : off_tags_) {
    if (!off.contains(tag)) candidates.insert(member);
  }
  return candidates;
}

bool Roster::announces_off(const SocketAddress& member, uint32_t tag) const {
  const auto live = off_tags_.find(member);
  return live != off_tags_.end() && live->second.contains(tag);
}

void Roster::set_live_members(const std::set<SocketAddress>& members) {
  version_ += std::erase_if(off_tags_, [&](const auto& entry) { return !members.contains(entry.first); });
  for (const SocketAddress& member : members) {
    // A member that becomes live is a candidate for every service until a heartbeat says
    // otherwise.
    if (off_tags_.try_emplace(member).second) ++version_;
  }
}

void Roster::take_heartbeat(const SocketAddress& member, MessageNumber number,
                            std::span<const uint32_t> off) {
  // The first heartbeat stores its own number, which does not precede itself, so it is applied.
  // The entry outlives liveness, so a stale heartbeat is still refused after a member returns.
  MessageNumber& latest = heartbeat_order_.try_emplace(member, number).first->second;
  if (number.precedes(latest)) return;
  latest = number;
  const std::set<uint32_t> tags(off.begin(), off.end());
  if (std::exchange(off_tags_.at(member), tags) != tags) ++version_;
}

void Roster::keep_members(const std::set<SocketAddress>& members) {
  std::erase_if(heartbeat_order_, [&](const auto& entry) { return !members.contains(entry.first); });
}

}  // namespace glanth
