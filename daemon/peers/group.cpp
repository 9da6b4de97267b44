/*
 * Sends one body to the other members, in the frame kind chosen for each, and lets a received
 * datagram through only after it has been parsed, opened, matched to a member and a site, and
 * found timely. Both directions meet in the MemberState entries: what an accepted message teaches
 * about its sender helps to decide which frame that member gets next. Sending advances the message
 * number and, under GQP4, the nonce counter. Silence is noticed only by the review calls, so they
 * must come regularly.
 */
#include "daemon/peers/group.h"

#include <algorithm>
#include <map>

#include "base/random.h"
#include "daemon/peers/log.h"

namespace glanth {

PeerGroup::PeerGroup(const PeersConfig& config, std::string site, const PeerSecrets& secrets,
                     Gqp4Counter gqp4_counter)
    : site_(std::move(site)),
      secrets_(secrets),
      last_sent_{.boot = random_u64()},
      gqp4_counter_(gqp4_counter) {
  apply_settings(config);
}

void PeerGroup::apply_settings(const PeersConfig& config) {
  std::vector<MemberState> members;
  for (const SocketAddress& address : config.members) {
    if (address == config.listen) continue;
    // Looks in the old list, which is replaced only after the loop. An address that is not in it
    // starts with no history.
    const MemberState* known = find_member(address);
    members.push_back(known ? *known : MemberState(address));
  }
  members_ = std::move(members);
  config_ = config;
}

std::vector<FrameBatch> PeerGroup::send_to_group(PeerBody body, Moment now) {
  // All frames of this call carry the same number, which is spent even if sealing fails.
  ++last_sent_.seq;
  PeerMessage message{.from = config_.listen,
                      .site = site_,
                      .number = last_sent_,
                      .ts = now.unix_ms,
                      .body = std::move(body)};

  std::map<FrameKind, std::vector<SocketAddress>> recipients_by_kind;
  for (const MemberState& member : members_) {
    recipients_by_kind[frame_kind_for(member)].push_back(member.address());
  }
  std::vector<FrameBatch> batches;
  for (auto& [kind, recipients] : recipients_by_kind) {
    // Tells the recipient that this daemon takes GQP3. Two members that start on GQP2 each see
    // this flag in the other's message and send GQP3 from then on.
    message.gqp3 = kind == FrameKind::Gqp2;
    auto frame = seal(kind, message, secrets_.signing(now.monotonic));
    if (frame) batches.push_back({*std::move(frame), std::move(recipients)});
  }
  return batches;
}

Result<AcceptedMessage, RejectReason> PeerGroup::receive(std::string_view datagram,
                                                         const SocketAddress& source, Moment now) {
  auto accepted = check(datagram, source, now);
  if (!accepted) {
    const bool is_member = find_member(source) || source == config_.listen;
    const auto origin = is_member ? DropLog::Origin::Member : DropLog::Origin::Stranger;
    drop_log_.note(source, origin, accepted.error(), now.monotonic);
  }
  return accepted;
}

void PeerGroup::review_members(Instant now) {
  for (MemberState& member : members_) member.review_liveness(now);
  for (MemberState& member : members_) member.review_clock(now);
}

void PeerGroup::forget_members() {
  for (MemberState& member : members_) member = MemberState(member.address());
}

MemberState* PeerGroup::find_member(const SocketAddress& address) {
  const auto found = std::ranges::find(members_, address, &MemberState::address);
  return found == members_.end() ? nullptr : &*found;
}

FrameKind PeerGroup::frame_kind_for(const MemberState& member) const {
  if (!config_.encrypt) return FrameKind::Gqp1;
  if (config_.cipher == PeerCipher::Aes256Gcm) return FrameKind::Gqp4;
  return member.uses_gqp3() ? FrameKind::Gqp3 : FrameKind::Gqp2;
}

std::optional<std::string> PeerGroup::seal(FrameKind kind, const PeerMessage& message,
                                           const PeerSecret& secret) {
  const std::string payload = encode_peer_message(message, frame_overhead(kind));
  switch (kind) {
    case FrameKind::Gqp1: return seal_gqp1(payload, secret);
    case FrameKind::Gqp2: return seal_gqp2(payload, secret);
    case FrameKind::Gqp3: return seal_gqp3(payload, secret);
    case FrameKind::Gqp4: {
      const std::optional<uint64_t> counter = gqp4_counter_.next();
      if (!counter) {
        kGroupLog.warn("the GQP4 counter is used up; sending no more GQP4 messages");
        return std::nullopt;
      }
      // The boot value goes both into the header, where it selects the key, and into the payload;
      // the receiver compares the two.
      return seal_gqp4(payload, secret, message.number.boot, *counter);
    }
  }
  std::unreachable();
}

Result<PeerMessage, RejectReason> PeerGroup::open(const PeerFrame& frame, Instant now) const {
  if (frame.kind() == FrameKind::Gqp1 && !config_.accept_plaintext) {
    return std::unexpected(RejectReason::Plaintext);
  }
  // Each accepted secret is tried until one opens the frame. After that the outcome is final: a
  // payload that does not decode is Malformed, not Auth, and no further secret is tried.
  for (const PeerSecret* secret : secrets_.accepted(now)) {
    const auto payload = frame.open(*secret);
    if (!payload) continue;
    auto message = decode_peer_message(*payload);
    // The comparison applies to GQP4 alone, as sender() is empty for the other kinds.
    if (!message || (frame.sender() && frame.sender() != message->number.boot)) {
      return std::unexpected(RejectReason::Malformed);
    }
    return *std::move(message);
  }
  return std::unexpected(RejectReason::Auth);
}

// The order of the checks shows: a datagram is counted under the first one that it fails.
Result<AcceptedMessage, RejectReason> PeerGroup::check(std::string_view datagram, const SocketAddress& source,
                                                       Moment now) {
  const auto frame = PeerFrame::parse(datagram);
  if (!frame) return std::unexpected(RejectReason::Malformed);
  TRY_ASSIGN(PeerMessage message, open(*frame, now.monotonic));
  MemberState* sender = find_member(message.from);
  // A message that bears our own listen address fails here too, as members_ does not hold it.
  if (!sender || message.from != source) return std::unexpected(RejectReason::Sender);
  if (message.site != site_) return std::unexpected(RejectReason::Site);
  // From here on the sender's state may change: even a message refused as stale adds a clock
  // sample.
  TRY(sender->check_timeliness(message, now));

  if (config_.encrypt && frame->kind() == FrameKind::Gqp1) sender->warn_of_plaintext(now.monotonic);
  // Must be read before accept(), which makes the sender live and would hide the revival.
  const bool was_live = sender->is_live();
  sender->accept(message, frame->kind(), now.monotonic);
  return AcceptedMessage{std::move(message), !was_live};
}

}  // namespace glanth
