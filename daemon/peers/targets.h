// This daemon's services and backends as the peer group sees them. QuorumState holds and guards the table.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/peers/slot.h"
#include "daemon/peers/votes.h"

namespace glanth {

// One backend. It lasts across reloads and restarts of its check task, which shares it.
struct PeerTarget {
  const std::string service;
  const std::string backend;
  const uint32_t tag;

  PeerSlot slot;  // Has a lock of its own.
  BackendVotes votes;
  std::optional<uint64_t> ranked_for;  // The version of the roster that `votes.assigned` follows from.
};

struct ServiceTargets {
  uint32_t tag = 0;
  std::optional<std::string> digest;  // None for a service that is kept out of the group.
  std::map<std::string, std::shared_ptr<PeerTarget>, std::less<>> backends;

  // When each member last spoke of the service with another digest.
  std::map<SocketAddress, Instant> digest_mismatches;
};

using PeerTargets = std::map<std::string, ServiceTargets, std::less<>>;

}  // namespace glanth
