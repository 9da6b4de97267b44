// What the peer task, the supervisor and the check tasks share: the services, who checks them, and the votes.
// Any thread may call it. Its one lock is never held while something is logged or awaited.
#pragma once

#include <mutex>
#include <span>

#include "daemon/config/config.h"
#include "daemon/peers/roster.h"
#include "daemon/peers/silent_checkers.h"
#include "daemon/peers/targets.h"
#include "format/peer_state.h"

namespace glanth {

// What became of a member's message about a backend.
enum class Delivery : uint8_t { Made, NoSuchService, DefinitionDiffers, NoSuchBackend };

class QuorumState {
 public:
  explicit QuorumState(const SocketAddress& own) : own_(own) {}

  const SocketAddress& own() const { return own_; }

  // For the supervisor, before it starts the check tasks of a configuration; in name order. The votes on
  // backends that are gone, and on services that have left the group, are dropped.
  void set_services(std::span<const ServiceConfig> services);

  // Of a backend that `set_services` was given last.
  std::shared_ptr<PeerTarget> target(const std::string& service, const std::string& backend) const;

  // None for a service that is not in the group.
  std::optional<std::string> digest_of(std::string_view service) const;

  // Calls the function under the lock, with the backend's assigned checkers up to date.
  template <typename Function>
  auto with_votes(PeerTarget& target, Function function) {
    const std::scoped_lock lock(mutex_);
    assign_checkers(target);
    return function(target.votes);
  }

  // The rest is for the peer task.

  std::vector<uint32_t> announced_tags() const;
  void set_live_members(const std::set<SocketAddress>& members);

  // Drops what the other members have said.
  void keep_members(const std::set<SocketAddress>& members);

  void take_heartbeat(const PeerMessage& message, const PeerHeartbeat& heartbeat);
  Delivery take_down(const PeerMessage& message, const PeerDown& down, Instant now);
  Delivery take_result(const PeerMessage& message, const PeerResult& result, Instant now);

  // The votes that are awaited from live members with our check definition, and are not there.
  std::vector<MissingVote> missing_votes(Instant now) const;

  // The status record but for silent checkers and clocks, which are not known here. Forgets old mismatches.
  PeerState status(std::span<const SocketAddress> members, Instant now);

 private:
  void set_announced_tags(std::vector<std::string> off_names);
  PeerMember member_status(const SocketAddress& member) const;
  void assign_checkers(PeerTarget& target) const;
  std::pair<Delivery, PeerTarget*> lookup_backend_row(const SocketAddress& sender, const PeerSubject& subject,
                                                      Instant now);

  const SocketAddress own_;
  mutable std::mutex mutex_;
  PeerTargets targets_;
  Roster roster_;
  std::vector<std::string> off_names_;
  std::vector<uint32_t> off_tags_;
};

}  // namespace glanth
