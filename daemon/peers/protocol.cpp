/*
 * Routes each accepted datagram from the group into the shared quorum state, and turns heartbeats
 * and queued messages into frames for the caller to send. The group's member list is the source of
 * liveness. After a step that can change it, publish_member_liveness copies it to the statistics
 * and to the quorum state, whose roster takes heartbeats only from members it already knows as
 * live. The periodic review builds the status record from the group, the quorum state and the
 * silent checkers.
 */
#include "daemon/peers/protocol.h"

#include <algorithm>

#include "base/display.h"
#include "base/overloaded.h"
#include "daemon/peers/log.h"

namespace glanth {
namespace {

std::optional<std::string_view> why_ignored(Delivery delivery) {
  switch (delivery) {
    case Delivery::Made: return std::nullopt;
    case Delivery::NoSuchService: return "no such service here";
    case Delivery::DefinitionDiffers: return "check definition differs";
    case Delivery::NoSuchBackend: return "no such backend here";
  }
  // Every enumerator returns above. A new Delivery value needs its own case, since reaching this
  // line is undefined behaviour.
  std::unreachable();
}

std::vector<PeerClock> flagged_clock_offsets(std::span<const MemberState> members) {
  std::vector<PeerClock> clocks;
  for (const MemberState& member : members) {
    if (!member.is_clock_out_of_limits()) continue;
    clocks.push_back({member.address().to_string(), *member.clock_offset_ms()});
  }
  std::ranges::sort(clocks, {}, &PeerClock::member);
  return clocks;
}

}  // namespace

PeerProtocol::PeerProtocol(const PeersConfig& config, std::string site, const PeerSecrets& secrets,
                           PeerLink& link)
    : group_(config, std::move(site), secrets), link_(link) {
  publish_member_liveness();
}

void PeerProtocol::apply_settings(const PeersConfig& config) {
  const std::set<SocketAddress> members(config.members.begin(), config.members.end());
  // Drops what removed members said before the group takes the new configuration; the liveness
  // published last then reflects the new member list.
  link_.quorum.keep_members(members);
  silent_checkers_.keep_members(members);
  group_.apply_settings(config);
  publish_member_liveness();
}

void PeerProtocol::receive(std::string_view datagram, const SocketAddress& source, Moment now) {
  const auto accepted = group_.receive(datagram, source, now);
  if (!accepted) {
    ++link_.stats.rejected(accepted.error());
    return;
  }
  // Must come before apply: a heartbeat looks its sender up among the roster's live members with
  // at(), which throws if the member is missing.
  if (accepted->revived_sender) publish_member_liveness();
  apply(accepted->message, now.monotonic);
}

std::vector<FrameBatch> PeerProtocol::heartbeat(Moment now) {
  return group_.send_to_group(PeerHeartbeat{link_.quorum.announced_tags()}, now);
}

std::vector<FrameBatch> PeerProtocol::send(PeerQueueMessage queued, Moment now) {
  auto& sent = std::holds_alternative<PeerDown>(queued) ? link_.stats.down_sent : link_.stats.results_sent;
  const auto send_body = [&](auto& body) -> std::vector<FrameBatch> {
    // A service unknown here and one with peers = false both have no digest, so a message about
    // either is neither sent nor counted. Otherwise the count grows by one per other member.
    if (!link_.quorum.digest_of(body.subject.service)) return {};
    sent += group_.other_members().size();
    return group_.send_to_group(std::move(body), now);
  };
  return std::visit(send_body, queued);
}

PeerState PeerProtocol::review(Instant now) {
  // The order matters: the roster must have the new liveness before missing_votes picks its
  // candidates, and the silent checkers must take in those votes before silent() is read below.
  group_.review_members(now);
  publish_member_liveness();
  silent_checkers_.review(link_.quorum.missing_votes(now), now);

  std::vector<SocketAddress> members;
  std::ranges::transform(group_.other_members(), std::back_inserter(members), &MemberState::address);
  PeerState status = link_.quorum.status(members, now);
  for (const auto& [service, backend, member] : silent_checkers_.silent()) {
    status.silent_checkers.push_back({service, backend, member.to_string()});
  }
  status.clock_offsets = flagged_clock_offsets(group_.other_members());

  link_.stats.disagreements = status.disagreements.size();
  link_.stats.silent_checkers = status.silent_checkers.size();
  return status;
}

void PeerProtocol::leave_group() {
  link_.queue.close();
  group_.forget_members();
  // No member is live now, so this empties the roster; if it had entries, its version moves and
  // the next with_votes ranks the checkers again.
  publish_member_liveness();
}

void PeerProtocol::apply(const PeerMessage& message, Instant now) {
  const auto apply_heartbeat = [&](const PeerHeartbeat& heartbeat) {
    link_.quorum.take_heartbeat(message, heartbeat);
  };
  const auto apply_down = [&](const PeerDown& down) {
    ++link_.stats.down_received;
    const auto why = why_ignored(link_.quorum.take_down(message, down, now));
    if (!why) return;
    kPeerTaskLog.debug({{"peer", message.from}}, "ignoring report of backend {} of {} down from peer {}: {}",
                       cap_display_text(down.subject.backend), cap_display_text(down.subject.service),
                       message.from, *why);
  };
  const auto apply_result = [&](const PeerResult& result) {
    ++link_.stats.results_received;
    // Only a differing definition is logged here; a result for an unknown service or backend
    // passes silently, unlike a down report.
    if (link_.quorum.take_result(message, result, now) != Delivery::DefinitionDiffers) return;
    kPeerTaskLog.debug({{"peer", message.from}},
                       "result for backend {} of {} from peer {} has another check definition; not counted",
                       cap_display_text(result.subject.backend), cap_display_text(result.subject.service),
                       message.from);
  };
  std::visit(Overloaded{apply_heartbeat, apply_down, apply_result, [](const PeerOther&) {}}, message.body);
}

void PeerProtocol::publish_member_liveness() {
  // The statistics get an entry for every other member, live or not. The quorum state gets the
  // live ones only, and takes absence from the set to mean no longer live.
  PeerStats::Members figures;
  std::set<SocketAddress> live;
  for (const MemberState& member : group_.other_members()) {
    figures.live.emplace(member.address(), member.is_live());
    if (const auto offset = member.clock_offset_ms()) {
      figures.clock_offsets_ms.emplace(member.address(), *offset);
    }
    if (member.is_live()) live.insert(member.address());
  }
  link_.stats.set_members(std::move(figures));
  link_.quorum.set_live_members(live);
}

}  // namespace glanth
