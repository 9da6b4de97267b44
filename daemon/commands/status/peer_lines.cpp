/*
 * Turns the peer view into text lines: a summary first, then the services that members leave out,
 * differing check definitions, silent checkers and clock offsets. Apart from the summary, a line
 * appears only where there is something to report. The helpers append to one list, so the order of
 * the calls in render_peer_lines() is the order on the screen.
 */
#include "daemon/commands/status/peer_lines.h"

#include <algorithm>
#include <map>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/saturating.h"

namespace glanth {
namespace {

constexpr std::string_view kClockLimitNote = "(messages more than 5 s apart are dropped)";

// Gives the end of the summary line: the share of backends checked here, a warning that nobody can
// vote, or nothing. Without assignments neither can be told.
std::string share_of_checks(const PeerView& peers, const std::vector<ServiceRecord>& services) {
  if (!peers.assignments) return {};
  const auto& checkers = peers.assignments->checkers;
  // Backends without checkers do not count as checked elsewhere. With 12 backends, 4 of them
  // assigned only to others, the text is "checks 8/12 backends here".
  const size_t elsewhere = std::ranges::count_if(
      checkers, [&](const auto& entry) { return peers.assignments->is_checked_elsewhere(entry.first); });
  if (elsewhere > 0) {
    return fmt::format(", checks {}/{} backends here", checkers.size() - elsewhere, checkers.size());
  }

  // A warning makes sense only if this host takes part in some service that has backends;
  // otherwise empty checker lists are expected.
  const bool wants_votes = std::ranges::any_of(services, [&](const ServiceRecord& service) {
    return !service.backends.empty() && !leaves_out(peers.state.services_off, service);
  });
  const bool has_votes =
      std::ranges::any_of(checkers, [](const auto& entry) { return !entry.second.empty(); });
  // A single backend with checkers is enough to suppress the warning.
  return wants_votes && !has_votes ? ", too few live members to vote" : "";
}

std::string summary_line(const PeerView& peers, const std::vector<ServiceRecord>& services) {
  const std::vector<PeerMember>& members = peers.state.members;
  std::vector<std::string> not_live;
  for (const PeerMember& member : members) {
    // Members that are not live are named, and the live count is what remains: two of five not
    // live gives "3/5 live".
    if (!member.live) not_live.push_back(member.addr);
  }
  std::string line = fmt::format("peers: {}/{} live", members.size() - not_live.size(), members.size());
  if (!not_live.empty()) line += ", not live " + join(not_live, " ");
  return line + share_of_checks(peers, services);
}

void add_left_out(Lines& lines, const PeerMember& member, const std::vector<ServiceRecord>& services) {
  std::vector<std::string> names;
  for (const ServiceRecord& service : services) {
    // Only names among the given services are listed, so an unknown name in services_off does not
    // show.
    if (leaves_out(member.services_off, service)) names.push_back(service.name);
  }
  if (!names.empty()) lines.push_back(fmt::format("peers: {} leaves out {}", member.addr, join(names, " ")));
}

void add_mismatches(Lines& lines, const PeerState& state, const ServiceRecord& service) {
  std::vector<std::string> members;
  for (const PeerMismatch& mismatch : state.digest_mismatch) {
    if (mismatch.service == service.name) members.push_back(mismatch.member);
  }
  // Without this check, a service on which all agree would get a line that names nobody.
  if (members.empty()) return;
  lines.push_back(
      fmt::format("peers: check definition of {} differs at {}", service.name, join(members, " ")));
}

void add_silent_checkers(Lines& lines, const PeerState& state, const ServiceRecord& service) {
  // Gathers the entries of one service into a count for each member, so a member silent on three
  // backends gets one line and not three. The map also puts the members in order of name.
  std::map<std::string_view, size_t> backends_by_member;
  for (const PeerSilent& silent : state.silent_checkers) {
    if (silent.service == service.name) ++backends_by_member[silent.member];
  }
  for (const auto& [member, count] : backends_by_member) {
    lines.push_back(
        fmt::format("peers: no results from {} for {} ({} backends)", member, service.name, count));
  }
}

bool is_ahead(const PeerClock& clock) {
  // An offset of zero counts as ahead, which matters for the test of a common direction below.
  return clock.offset_ms >= 0;
}

uint64_t millis_apart(const PeerClock& clock) {
  return magnitude(clock.offset_ms);
}

// When every member is off in the same direction, the odd one out is this host.
void add_clock_offsets(Lines& lines, const PeerState& state) {
  std::vector<PeerClock> clocks = state.clock_offsets;
  const bool same_direction = std::ranges::all_of(clocks, is_ahead) || std::ranges::none_of(clocks, is_ahead);
  // Blaming this host takes at least two members and an offset for every one of them. Offsets of
  // 7000 and 6500 ms from both members of a group of two qualify; 7000 and -6000 do not, nor does
  // one offset among three members.
  if (clocks.size() >= 2 && clocks.size() == state.members.size() && same_direction) {
    lines.push_back(fmt::format(
        "peers: clock of this host differs from every member by up to {} s; check this host's clock {}",
        rounded_seconds(millis_apart(std::ranges::max(clocks, {}, millis_apart))), kClockLimitNote));
    return;
  }
  // Sorts the local copy, so the lines keep their order from one refresh to the next even if the
  // stored order changes.
  std::ranges::sort(clocks, {}, &PeerClock::member);
  for (const PeerClock& clock : clocks) {
    lines.push_back(fmt::format("peers: clock of {} is {} s {} this host {}", clock.member,
                                rounded_seconds(millis_apart(clock)), is_ahead(clock) ? "ahead of" : "behind",
                                kClockLimitNote));
  }
}

}  // namespace

Lines render_peer_lines(const PeerView& peers, const std::vector<ServiceRecord>& services) {
  Lines lines{summary_line(peers, services)};
  for (const PeerMember& member : peers.state.members) add_left_out(lines, member, services);
  for (const ServiceRecord& service : services) add_mismatches(lines, peers.state, service);
  for (const ServiceRecord& service : services) add_silent_checkers(lines, peers.state, service);
  add_clock_offsets(lines, peers.state);
  return lines;
}

}  // namespace glanth
