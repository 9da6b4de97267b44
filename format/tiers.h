// The first stage of every choice: which backends of a service may be chosen at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"

namespace glanth {

// Whether the daemon still keeps the records up to date. Stale records count no backend as healthy.
enum class Freshness : uint8_t { Fresh, Stale };

// In order of preference. No tier holds a drained backend.
enum class RuleTier : uint8_t {
  PrimaryPassing,
  BackupPassing,
  PrimaryFailing,
  BackupFailing,
  UnknownPassing,
  Unknown,
  All,
  None,
};

std::string_view tier_name(RuleTier tier);
std::string_view tier_description(RuleTier tier);

// Places in a service's `backends`, ascending. That order breaks every tie.
using BackendIndices = std::vector<size_t>;

struct TierChoice {
  RuleTier tier = RuleTier::None;
  BackendIndices members;  // Empty only for `RuleTier::None`.
};

// The best tier that has a member, among all of the service's backends or among some.
TierChoice evaluate_tiers(const ServiceRecord& service, Freshness freshness);
TierChoice evaluate_tiers(const ServiceRecord& service, const BackendIndices& considered,
                          Freshness freshness);

// Why a backend is not a member of the chosen tier.
std::string_view classify_excluded(RuleTier chosen, Freshness freshness, const BackendRecord& backend);

// Why no tier has a member.
std::string all_down_error(const ServiceRecord& service, Freshness freshness);

}  // namespace glanth
