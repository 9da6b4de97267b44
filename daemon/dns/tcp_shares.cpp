/*
 * Counts the open connections of each source and, when all places are taken, picks the one to
 * close. Admitting and releasing change open_ and held_ together, so each count equals that
 * source's entries in open_.
 */
#include "daemon/dns/tcp_shares.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr unsigned kV4SourceLength = 32;
constexpr unsigned kV6SourceLength = 64;

}  // namespace

std::optional<Admission> TcpShares::admit(const IpAddress& peer) {
  const IpAddress source = peer.client_network(kV4SourceLength, kV6SourceLength);
  std::optional<ConnectionId> closes;
  if (open_.size() >= capacity_) {
    closes = make_room(source);
    if (!closes) return std::nullopt;
  }
  const ConnectionId id = next_id_++;
  open_.emplace(id, source);
  ++held_[source];
  return Admission{id, closes};
}

std::optional<ConnectionId> TcpShares::make_room(const IpAddress& source) {
  size_t most = 0;
  for (const auto& [holder, count] : held_) most = std::max(most, count);
  const auto own = held_.find(source);
  // If the most is 5, a source with 3 would reach 4 and gets a place; one with 4 would draw level
  // and is refused.
  if ((own == held_.end() ? 0 : own->second) + 1 >= most) return std::nullopt;
  // The oldest of those that a source with the most holds.
  const auto oldest =
      std::ranges::find_if(open_, [&](const auto& entry) { return held_[entry.second] == most; });
  const ConnectionId closed = oldest->first;
  release(closed);
  return closed;
}

void TcpShares::release(ConnectionId id) {
  const auto found = open_.find(id);
  // A connection closed to make room was released already, and its task releases it again when it
  // ends.
  if (found == open_.end()) return;
  const auto holder = held_.find(found->second);
  if (--holder->second == 0) held_.erase(holder);
  open_.erase(found);
}

}  // namespace glanth
