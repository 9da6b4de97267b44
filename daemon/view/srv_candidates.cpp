/*
 * Fixes at construction which backends an SRV answer names and with what priority. The order and
 * the weights are left to each query, as they depend on the turn and the time. One index serves
 * both members_ and candidates_.list, so the two must keep the same order.
 */
#include "daemon/view/srv_candidates.h"

#include <algorithm>

#include "base/saturating.h"

namespace glanth {

SrvCandidates::SrvCandidates(const ServiceRecord& service, Freshness freshness,
                             const std::optional<std::string>& site)
    : rotates_(service.balance != Balance::Failover && service.balance != Balance::Weighted) {
  const BackendIndices tier = evaluate_tiers(service, freshness).members;
  const BackendIndices preferred = preferred_group(service, tier, freshness, site);
  candidates_ = Candidates::of(service, tier, freshness);

  members_.reserve(tier.size());
  for (const size_t index : tier) {
    const BackendRecord& backend = service.backends[index];
    const bool is_reserve = !preferred.empty() && !std::ranges::binary_search(preferred, index);
    // Failover numbers the tier 0, 1, 2 and so on. Otherwise those outside the preferred group get
    // 1, or nobody does when that group is empty.
    const size_t priority = service.balance == Balance::Failover ? members_.size() : size_t{is_reserve};
    members_.push_back(
        {IpAddress::parse(backend.ip).value(), backend.port, saturating_cast<uint16_t>(priority)});
  }
}

std::vector<SrvMember> SrvCandidates::next_members(RotationState& rotation, uint64_t now_ms) const {
  if (members_.empty()) return {};
  const size_t count = members_.size();
  const Weights weights(candidates_, now_ms);
  const uint64_t turn = rotation.srv.fetch_add(1, std::memory_order_relaxed);
  // With three members, turn 4 starts at 1 and gives 1, 2, 0. If member 1 has priority 1, the
  // answer is 2, 0, 1.
  const size_t first = rotates_ ? turn % count : 0;

  // Those of priority 0 lead, and otherwise the rotated order stays.
  std::vector<SrvMember> members;
  members.reserve(count);
  for (const bool leading : {true, false}) {
    for (size_t step = 0; step < count; ++step) {
      const size_t i = (first + step) % count;
      if ((members_[i].priority == 0) != leading) continue;
      members.push_back(members_[i]);
      members.back().weight = saturating_cast<uint16_t>(weights.of(candidates_.list[i]));
    }
  }
  return members;
}

}  // namespace glanth
