// All that the peer task decides, without I/O: datagrams, queued messages and the time go in; frames and the
// status record come out. A whole group of these can run on a simulated clock and network.
#pragma once

#include <string>
#include <vector>

#include "daemon/peers/group.h"
#include "daemon/peers/link.h"
#include "daemon/peers/silent_checkers.h"

namespace glanth {

class PeerProtocol {
 public:
  // The secrets and the link must outlive it.
  PeerProtocol(const PeersConfig& config, std::string site, const PeerSecrets& secrets, PeerLink& link);

  void apply_settings(const PeersConfig& config);

  void receive(std::string_view datagram, const SocketAddress& source, Moment now);

  std::vector<FrameBatch> heartbeat(Moment now);

  // Nothing for a service that has left the group since the message was queued.
  std::vector<FrameBatch> send(PeerQueueMessage queued, Moment now);

  // Once a second: brings the members' liveness, their clocks, the silent checkers and the gauges up to date.
  PeerState review(Instant now);

  // For when nothing can be received any more: no member is live, so every backend is decided here.
  void leave_group();

 private:
  void apply(const PeerMessage& message, Instant now);
  void publish_member_liveness();

  PeerGroup group_;
  PeerLink& link_;
  SilentCheckers silent_checkers_;
};

}  // namespace glanth
