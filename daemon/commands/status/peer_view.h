// The peer group as the running daemon sees it, and who checks which backend in it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/address.h"
#include "daemon/store/store_status.h"
#include "format/peer_state.h"

namespace glanth {

// A service's name and a backend's id.
using BackendKey = std::pair<std::string, std::string>;

struct CheckerAssignments {
  SocketAddress own;

  // For every shown backend: three in rank order, or none.
  std::map<BackendKey, std::vector<SocketAddress>> checkers;

  // Whether the backend has checkers, and this host is not among them.
  bool is_checked_elsewhere(const BackendKey& backend) const;
};

struct PeerView {
  PeerState state;
  std::optional<CheckerAssignments> assignments;  // None if an address is missing or does not parse.
};

// Nothing unless the daemon is running and has stored a peer status that decodes.
std::optional<PeerView> read_peer_view(const StoreStatus& status, uint64_t now_ms);

// For the daemon's own `services_off`, or a member's.
bool leaves_out(const std::vector<std::string>& services_off, const ServiceRecord& service);

}  // namespace glanth
