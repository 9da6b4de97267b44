/*
 * Keeps, under one mutex, the services of the configuration with their votes, and the roster of
 * live members. Messages about a backend pass through lookup_backend_row, which compares
 * definitions before a report or vote is stored. The check tasks reach the same targets through
 * with_votes, where assign_checkers first renews a ranking that the roster has outdated. A service
 * without a digest is out of the group: messages about it are refused and missing_votes passes
 * over it.
 */
#include "daemon/peers/quorum.h"

#include <algorithm>

#include "daemon/peers/log.h"
#include "format/checker_ranking.h"

namespace glanth {
namespace {

// As many as fit a heartbeat in every kind of frame.
constexpr size_t kMaxAnnouncedTags = 80;

constexpr Duration kMismatchShownFor = 60s;

// What the service's entry becomes in a new configuration.
ServiceTargets carry_over(ServiceTargets old, const ServiceConfig& config) {
  ServiceTargets service{.tag = service_tag(config.name)};
  if (config.settings.peers) {
    service.digest = config.check_digest;
    service.digest_mismatches = std::move(old.digest_mismatches);
  }
  for (const BackendConfig& backend : config.backends) {
    // A backend that stays keeps its PeerTarget object, so tasks that hold the shared pointer
    // still see the same votes. For a new address, operator[] yields a null pointer and a target
    // is made.
    std::shared_ptr<PeerTarget> target = std::move(old.backends[backend.addr]);
    if (!target) target = std::make_shared<PeerTarget>(config.name, backend.addr, service.tag);
    // Votes survive a changed definition, since each carries its digest, but not a move into or
    // out of the group. Clearing them also clears the assigned checkers, so ranked_for is reset;
    // with the roster version unchanged, assign_checkers would otherwise leave the list empty.
    if (!service.digest || !old.digest) {
      target->votes = {};
      target->ranked_for.reset();
    }
    service.backends.emplace(backend.addr, std::move(target));
  }
  return service;
}

void warn_of_unsent_tags(size_t services, size_t unsent) {
  kQuorumLog.warn(
      "{} services have peers = false but heartbeats announce at most {} service tags; {} {} not sent, so "
      "other members still count this daemon as an assigned checker candidate for those services",
      services, kMaxAnnouncedTags, unsent, unsent == 1 ? "tag is" : "tags are");
}

void list_mismatches(const std::string& name, ServiceTargets& service, Instant now, PeerState& status) {
  // A mismatch last seen at second 100 is listed until just before second 160.
  std::erase_if(service.digest_mismatches,
                [now](const auto& entry) { return now - entry.second >= kMismatchShownFor; });
  std::set<std::string> members;
  for (const auto& [member, seen_at] : service.digest_mismatches) members.insert(member.to_string());
  for (const std::string& member : members) status.digest_mismatch.push_back({name, member});
}

}  // namespace

void QuorumState::set_services(std::span<const ServiceConfig> services) {
  std::vector<std::string> off_names;
  {
    const std::scoped_lock lock(mutex_);
    PeerTargets old = std::exchange(targets_, {});
    for (const ServiceConfig& service : services) {
      targets_.emplace(service.name, carry_over(std::move(old[service.name]), service));
      if (!service.settings.peers) off_names.push_back(service.name);
    }
  }
  // Called after the block because it locks mutex_ itself, and one thread must not lock a
  // std::mutex twice.
  set_announced_tags(std::move(off_names));
}

void QuorumState::set_announced_tags(std::vector<std::string> off_names) {
  std::set<uint32_t> tags;
  for (const std::string& name : off_names) tags.insert(service_tag(name));
  // Names that share a tag count once. With 83 distinct tags the set's order keeps the 80 lowest,
  // and 3 are reported as unsent.
  const size_t announced = std::min(tags.size(), kMaxAnnouncedTags);
  {
    const std::scoped_lock lock(mutex_);
    // The same names again change nothing, and returning here also keeps the warning from being
    // repeated for an unchanged list.
    if (off_names == off_names_) return;
    off_names_ = off_names;
    off_tags_.assign(tags.begin(), std::next(tags.begin(), announced));
  }
  if (announced < tags.size()) warn_of_unsent_tags(off_names.size(), tags.size() - announced);
}

std::shared_ptr<PeerTarget> QuorumState::target(const std::string& service,
                                                const std::string& backend) const {
  const std::scoped_lock lock(mutex_);
  return targets_.at(service).backends.at(backend);
}

std::optional<std::string> QuorumState::digest_of(std::string_view service) const {
  const std::scoped_lock lock(mutex_);
  const auto found = targets_.find(service);
  return found == targets_.end() ? std::nullopt : found->second.digest;
}

std::vector<uint32_t> QuorumState::announced_tags() const {
  const std::scoped_lock lock(mutex_);
  return off_tags_;
}

void QuorumState::set_live_members(const std::set<SocketAddress>& members) {
  const std::scoped_lock lock(mutex_);
  roster_.set_live_members(members);
}

void QuorumState::keep_members(const std::set<SocketAddress>& members) {
  const auto has_left = [&members](const auto& entry) { return !members.contains(entry.first); };
  const std::scoped_lock lock(mutex_);
  roster_.keep_members(members);
  for (auto& [name, service] : targets_) {
    std::erase_if(service.digest_mismatches, has_left);
    for (auto& [backend, target] : service.backends) std::erase_if(target->votes.votes, has_left);
  }
}

void QuorumState::take_heartbeat(const PeerMessage& message, const PeerHeartbeat& heartbeat) {
  const std::scoped_lock lock(mutex_);
  roster_.take_heartbeat(message.from, message.number, heartbeat.off);
}

Delivery QuorumState::take_down(const PeerMessage& message, const PeerDown& down, Instant now) {
  const std::scoped_lock lock(mutex_);
  const auto [delivery, target] = lookup_backend_row(message.from, down.subject, now);
  // A down report goes into the target's slot and leaves the sender's vote as it is; votes are
  // recorded by take_result.
  if (delivery == Delivery::Made) target->slot.put({down.reason, message.from});
  return delivery;
}

Delivery QuorumState::take_result(const PeerMessage& message, const PeerResult& result, Instant now) {
  const std::scoped_lock lock(mutex_);
  const auto [delivery, target] = lookup_backend_row(message.from, result.subject, now);
  // A vote by another definition never counts, but it does withdraw the member's earlier one.
  if (target) {
    // The vote is dated by our own monotonic clock, so the sender's clock has no part in its age.
    target->votes.record(message.from, {.digest = result.subject.digest,
                                        .reason = result.reason,
                                        .interval = from_millis(result.interval_ms),
                                        .received_at = now,
                                        .number = message.number});
  }
  return delivery;
}

std::vector<MissingVote> QuorumState::missing_votes(Instant now) const {
  const std::scoped_lock lock(mutex_);
  std::vector<MissingVote> missing;
  for (const auto& [name, service] : targets_) {
    if (!service.digest) continue;
    const std::set<SocketAddress> candidates = roster_.checker_candidates(service.tag);
    for (const auto& [backend, target] : service.backends) {
      const auto& expected = target->votes.expected;
      if (!expected) continue;
      const Duration limit = silence_limit(expected->interval);
      // An expectation that was not recorded again within its limit is out of date and accuses
      // nobody.
      if (now - expected->recorded_at >= limit) continue;
      for (const SocketAddress& member : expected->checkers) {
        // Members that are not live, keep the service out or use another definition owe no vote. A
        // mismatch excuses its member until status erases the entry, even once it is older than
        // kMismatchShownFor.
        if (!candidates.contains(member) || service.digest_mismatches.contains(member)) continue;
        if (target->votes.member_vote(member, expected->digest, now)) continue;
        missing.push_back({{name, backend, member}, limit});
      }
    }
  }
  return missing;
}

PeerState QuorumState::status(std::span<const SocketAddress> members, Instant now) {
  const std::scoped_lock lock(mutex_);
  // services_off lists every such name, also those whose tags did not fit the heartbeat.
  PeerState status{.listen = own_.to_string(), .services_off = off_names_};
  for (const SocketAddress& member : members) status.members.push_back(member_status(member));
  for (auto& [name, service] : targets_) {
    if (!service.digest) continue;
    list_mismatches(name, service, now, status);
    for (const auto& [backend, target] : service.backends) {
      if (const auto& tally = target->votes.disagreement) {
        status.disagreements.push_back({name, backend, tally->down, tally->total()});
      }
    }
  }
  return status;
}

PeerMember QuorumState::member_status(const SocketAddress& member) const {
  PeerMember status{.addr = member.to_string(), .live = roster_.is_live(member)};
  for (const auto& [name, service] : targets_) {
    if (roster_.announces_off(member, service.tag)) status.services_off.push_back(name);
  }
  return status;
}

void QuorumState::assign_checkers(PeerTarget& target) const {
  // Ranks once per roster version. An empty ranked_for equals no version, so a new or reset target
  // is ranked even at version 0.
  if (std::exchange(target.ranked_for, roster_.version()) == roster_.version()) return;
  target.votes.assigned =
      rank_checkers(target.service, target.backend, own_, roster_.checker_candidates(target.tag));
}

// The caller holds mutex_, and must not use the returned pointer after releasing it.
std::pair<Delivery, PeerTarget*> QuorumState::lookup_backend_row(const SocketAddress& sender,
                                                                 const PeerSubject& subject, Instant now) {
  const auto entry = targets_.find(subject.service);
  if (entry == targets_.end() || !entry->second.digest) return {Delivery::NoSuchService, nullptr};
  ServiceTargets& service = entry->second;
  const auto row = service.backends.find(subject.backend);
  PeerTarget* target = row == service.backends.end() ? nullptr : row->second.get();
  // Definitions are compared before a missing backend is reported, so a mismatch is noted even for
  // a backend unknown here; the pointer is then null. A later matching message does not remove the
  // entry, which only lapses with age.
  if (service.digest != subject.digest) {
    service.digest_mismatches[sender] = now;
    return {Delivery::DefinitionDiffers, target};
  }
  return {target ? Delivery::Made : Delivery::NoSuchBackend, target};
}

}  // namespace glanth
