/*
 * Narrows a service's backends to the usable addresses of one family, and then picks one address
 * for each query. The constructor fixes the addresses in the order of the candidates. What moves
 * from query to query, a counter or running weights, stays in the caller's RotationState, apart
 * for each family.
 */
#include "format/dns_choice.h"

#include <algorithm>

#include "base/encoding.h"

namespace glanth {

std::optional<IpAddress> address_in_family(const BackendRecord& backend, DnsFamily family) {
  const std::optional<IpAddress> address = IpAddress::parse(backend.ip);
  if (!address || address->is_v4() != (family == DnsFamily::A)) return std::nullopt;
  return address;
}

size_t FamilyRotation::smooth_weighted_pick(const std::vector<IpAddress>& addresses,
                                            const Candidates& candidates, const Weights& weights) {
  const std::scoped_lock lock(mutex_);
  bool unchanged = entries_.size() == addresses.size();
  entries_.resize(addresses.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t weight = weights.of(candidates.list[i]);
    unchanged = unchanged && entries_[i].address == addresses[i] && entries_[i].weight == weight;
    entries_[i].address = addresses[i];
    entries_[i].weight = weight;
  }

  int64_t total = 0;
  // A second pass, since a change found at the last entry must reset the first one too. With the
  // weights 5, 1, 1 the total is 7: A leads with 5 and drops to -2, leads again with 3 and drops
  // to -4, and then at 1, 3, 3 B wins as the first of two equals.
  for (Entry& entry : entries_) {
    entry.current = (unchanged ? entry.current : 0) + entry.weight;
    total += entry.weight;
  }
  // The list must not be empty, which `choose_dns_backend` sees to before it calls this.
  const auto chosen = std::ranges::max_element(entries_, {}, &Entry::current);
  chosen->current -= total;
  return chosen - entries_.begin();
}

DnsCandidates::DnsCandidates(const ServiceRecord& service, DnsFamily family, Freshness freshness,
                             const std::optional<std::string>& site)
    : family_(family), balance_(service.balance) {
  BackendIndices of_family;
  std::vector<IpAddress> parsed(service.backends.size());
  for (size_t index = 0; index < service.backends.size(); ++index) {
    if (const auto address = address_in_family(service.backends[index], family)) {
      of_family.push_back(index);
      // Kept at the backend's own index, because a candidate names its backend by its place in the
      // service.
      parsed[index] = *address;
    }
  }
  // Noted before health is weighed, so that a family without backends can be told from one whose
  // backends are all down.
  has_backends_ = !of_family.empty();

  const TierChoice tier = evaluate_tiers(service, of_family, freshness);
  candidates_ = Candidates::preferred(service, tier.members, freshness, site);
  for (const Candidate& candidate : candidates_.list) addresses_.push_back(parsed[candidate.backend]);
}

Result<IpAddress, NoAddress> DnsCandidates::choose_dns_backend(RotationState& rotation,
                                                               uint64_t now_ms) const {
  if (!has_backends_) return std::unexpected(NoAddress::NoBackendOfFamily);
  if (addresses_.empty()) return std::unexpected(NoAddress::AllDown);
  if (balance_ == Balance::Failover) return addresses_.front();

  FamilyRotation& turns = family_ == DnsFamily::A ? rotation.a : rotation.aaaa;
  const Weights weights(candidates_, now_ms);
  if (balance_ == Balance::Weighted || weights.in_slow_start()) {
    return addresses_[turns.smooth_weighted_pick(addresses_, candidates_, weights)];
  }
  return addresses_[turns.next_turn() % addresses_.size()];
}

std::string ip_label(const IpAddress& address) {
  std::string label;
  if (address.is_v4()) {
    label = address.to_string();
    std::ranges::replace(label, '.', '-');
    return label;
  }
  constexpr size_t kGroupSize = 2;
  // Zeros are written out, so no label begins or ends with a hyphen: ::1 gives seven groups of
  // 0000 and then 0001.
  for (std::string_view rest = address.bytes(); !rest.empty(); rest.remove_prefix(kGroupSize)) {
    if (!label.empty()) label += '-';
    label += to_hex(rest.substr(0, kGroupSize));
  }
  return label;
}

}  // namespace glanth
