/*
 * Decodes the stored peer state and works out from it which hosts check each backend.
 * read_peer_view() first makes sure that the daemon is running, then ranks the candidates for each
 * service. Addresses that do not parse cost only the assignments: the state itself is still
 * returned.
 */
#include "daemon/commands/status/peer_view.h"

#include <algorithm>
#include <set>

#include "daemon/commands/status/liveness.h"
#include "format/checker_ranking.h"

namespace glanth {
namespace {

// Too few to rank when this host leaves the service out.
std::set<SocketAddress> candidate_checkers(const PeerState& state, const ServiceRecord& service) {
  std::set<SocketAddress> candidates;
  if (leaves_out(state.services_off, service)) return candidates;
  for (const PeerMember& member : state.members) {
    if (member.live && !leaves_out(member.services_off, service)) {
      // The dereference relies on checker_assignments(), which goes on only after every member's
      // address has parsed.
      candidates.insert(*SocketAddress::parse(member.addr));
    }
  }
  return candidates;
}

std::optional<CheckerAssignments> checker_assignments(const PeerState& state,
                                                      const std::vector<ServiceRecord>& services) {
  const std::optional<SocketAddress> own = state.listen ? SocketAddress::parse(*state.listen) : std::nullopt;
  const auto has_address = [](const PeerMember& member) {
    return SocketAddress::parse(member.addr).has_value();
  };
  // One bad address gives up all assignments, since ranking without that member could name the
  // wrong checkers.
  if (!own || !std::ranges::all_of(state.members, has_address)) return std::nullopt;

  CheckerAssignments assignments{.own = *own};
  for (const ServiceRecord& service : services) {
    const std::set<SocketAddress> candidates = candidate_checkers(state, service);
    for (const BackendRecord& backend : service.backends) {
      // Every backend gets an entry, even an empty one, because later lookups use at(), which
      // throws for a missing key.
      assignments.checkers[{service.name, backend.id}] =
          rank_checkers(service.name, backend.id, *own, candidates);
    }
  }
  return assignments;
}

}  // namespace

bool CheckerAssignments::is_checked_elsewhere(const BackendKey& backend) const {
  const std::vector<SocketAddress>& assigned = checkers.at(backend);
  // With this host A, the list B, C, D gives true, while A, B, C and an empty list give false.
  return !assigned.empty() && std::ranges::find(assigned, own) == assigned.end();
}

std::optional<PeerView> read_peer_view(const StoreStatus& status, uint64_t now_ms) {
  // The stored peer state can outlast the daemon that wrote it, so it counts only while the daemon
  // is running.
  if (daemon_liveness(status, now_ms) != Liveness::Running || !status.peers) return std::nullopt;
  Result<PeerState> state = decode_json<PeerState>(Value(*status.peers));
  if (!state) return std::nullopt;
  // Has to come before the state is moved into the result.
  std::optional<CheckerAssignments> assignments = checker_assignments(*state, status.services);
  return PeerView{.state = *std::move(state), .assignments = std::move(assignments)};
}

bool leaves_out(const std::vector<std::string>& services_off, const ServiceRecord& service) {
  return std::ranges::find(services_off, service.name) != services_off.end();
}

}  // namespace glanth
