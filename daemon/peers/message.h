// The messages between the members of a peer group, and their JSON form (docs/peer-protocol.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/address.h"

namespace glanth {

// What stands for a service's name in a heartbeat.
uint32_t service_tag(std::string_view name);

struct PeerHeartbeat {
  std::vector<uint32_t> off;  // The tags of the services that the sender keeps out of the group.

  bool operator==(const PeerHeartbeat&) const = default;
};

// The backend that a message is about, and the digest of the definition by which the sender checks it.
struct PeerSubject {
  std::string service;
  std::string digest;
  std::string backend;

  bool operator==(const PeerSubject&) const = default;
};

// The backend has just become unhealthy at the sender.
struct PeerDown {
  PeerSubject subject;
  std::string reason;

  bool operator==(const PeerDown&) const = default;
};

// One check by an assigned checker, which is its vote.
struct PeerResult {
  PeerSubject subject;
  std::optional<std::string> reason;  // None when the backend is up.
  uint64_t interval_ms = 0;

  bool operator==(const PeerResult&) const = default;
};

// A kind of a later version. It shows that its sender is live, and means nothing else.
struct PeerOther {
  std::string kind;

  bool operator==(const PeerOther&) const = default;
};

using PeerBody = std::variant<PeerHeartbeat, PeerDown, PeerResult, PeerOther>;

// A message's place among those of its sender.
struct MessageNumber {
  // Messages of different runs have no order.
  bool precedes(const MessageNumber& other) const { return boot == other.boot && seq < other.seq; }

  bool operator==(const MessageNumber&) const = default;

  uint64_t boot = 0;  // Drawn at random for each run of a daemon.
  uint64_t seq = 0;
};

struct PeerMessage {
  SocketAddress from;
  std::string site;
  MessageNumber number;
  uint64_t ts = 0;    // The sender's clock, in Unix milliseconds.
  bool gqp3 = false;  // The sender accepts GQP3 frames.
  PeerBody body;

  bool operator==(const PeerMessage&) const = default;
};

// Shortens the reason, and nothing else, until the message fits a datagram together with its frame.
std::string encode_peer_message(const PeerMessage& message, size_t frame_overhead);

std::optional<PeerMessage> decode_peer_message(std::string_view payload);

}  // namespace glanth
