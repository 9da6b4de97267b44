// What a service offers to SRV queries: the members of its best tier, with the priority and weight by which
// a client follows the balance rule (RFC 2782). Immutable, so any number of threads may use it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "format/dns_choice.h"

namespace glanth {

struct SrvMember {
  IpAddress address;
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;

  bool operator==(const SrvMember&) const = default;
};

class SrvCandidates {
 public:
  SrvCandidates(const ServiceRecord& service, Freshness freshness, const std::optional<std::string>& site);

  // In the order of the next answer. Empty when no tier has a member.
  std::vector<SrvMember> next_members(RotationState& rotation, uint64_t now_ms) const;

  bool operator==(const SrvCandidates&) const = default;

 private:
  bool rotates_;
  Candidates candidates_;
  std::vector<SrvMember> members_;  // One for each candidate, without its weight.
};

}  // namespace glanth
