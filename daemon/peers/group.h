// This daemon's end of the wire: it turns bodies into frames for the other members, and datagrams into
// messages that can be believed. It does no I/O. The peer task owns it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "daemon/config/config.h"
#include "daemon/peers/drop_log.h"
#include "daemon/peers/gqp4_counter.h"
#include "daemon/peers/member.h"
#include "daemon/peers/secrets.h"

namespace glanth {

struct FrameBatch {
  std::string frame;
  std::vector<SocketAddress> recipients;
};

struct AcceptedMessage {
  PeerMessage message;
  bool revived_sender = false;  // It was not live until now.
};

class PeerGroup {
 public:
  // The secrets must outlive the group, and may change meanwhile.
  PeerGroup(const PeersConfig& config, std::string site, const PeerSecrets& secrets,
            Gqp4Counter gqp4_counter = Gqp4Counter());

  // Members that stay keep their state. The listen address must be the same.
  void apply_settings(const PeersConfig& config);

  // All but this daemon, in the order of the configuration.
  std::span<const MemberState> other_members() const { return members_; }

  // One frame for all, or two while only some of the members take GQP3; none once GQP4 has run out of
  // counter values.
  std::vector<FrameBatch> send_to_group(PeerBody body, Moment now);

  Result<AcceptedMessage, RejectReason> receive(std::string_view datagram, const SocketAddress& source,
                                                Moment now);

  // Once a second: notices members that have fallen silent, and clocks that are off.
  void review_members(Instant now);

  // As if none had ever been heard from.
  void forget_members();

 private:
  MemberState* find_member(const SocketAddress& address);
  FrameKind frame_kind_for(const MemberState& member) const;
  std::optional<std::string> seal(FrameKind kind, const PeerMessage& message, const PeerSecret& secret);
  Result<PeerMessage, RejectReason> open(const PeerFrame& frame, Instant now) const;
  Result<AcceptedMessage, RejectReason> check(std::string_view datagram, const SocketAddress& source,
                                              Moment now);

  PeersConfig config_;
  std::string site_;
  const PeerSecrets& secrets_;
  std::vector<MemberState> members_;
  MessageNumber last_sent_;
  Gqp4Counter gqp4_counter_;
  DropLog drop_log_;
};

}  // namespace glanth
