/*
 * Puts each backend into the single best tier it qualifies for and picks the best tier that was
 * found. evaluate_tiers does this in one pass with best_tier, relying on the numeric order of
 * RuleTier. classify_excluded and all_down_error explain the outcome afterwards and repeat the
 * conditions of best_tier, so a change to its rules has to be carried over to them.
 */
#include "format/tiers.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace glanth {
namespace {

struct TierTexts {
  std::string_view name;
  std::string_view description;
};

// Indexed by the value of RuleTier, so the rows must keep the order of the enumerators. A value
// beyond the table makes at() throw.
constexpr std::array<TierTexts, 8> kTierTexts{{
    {"primary-passing", "healthy primary backends whose last check passed"},
    {"backup-passing", "healthy backup backends whose last check passed"},
    {"primary-failing", "healthy primary backends including those whose last check failed"},
    {"backup-failing", "healthy backup backends including those whose last check failed"},
    {"unknown-passing", "unknown backends whose last check passed"},
    {"unknown", "every unknown backend"},
    {"all", "every backend"},
    {"none", "none"},
}};

// A backend belongs to later tiers too, but those are reached only when it is not there.
RuleTier best_tier(const BackendRecord& backend, OnAllDown on_all_down, Freshness freshness) {
  const bool fresh = freshness == Freshness::Fresh;
  // A healthy backend can carry a reason: its last check failed, but its state has not changed.
  const bool passing = !backend.reason;
  // Comes first, since a drained backend could otherwise still be chosen through its state or as
  // part of All.
  if (backend.drain) return RuleTier::None;
  if (fresh && backend.state == HealthState::Healthy) {
    if (passing) return backend.backup ? RuleTier::BackupPassing : RuleTier::PrimaryPassing;
    return backend.backup ? RuleTier::BackupFailing : RuleTier::PrimaryFailing;
  }
  // From here on the backend cannot count as healthy, so it may serve only if the service does not
  // refuse in that case.
  if (on_all_down == OnAllDown::Closed) return RuleTier::None;
  if (fresh && backend.state == HealthState::Unknown) {
    return passing ? RuleTier::UnknownPassing : RuleTier::Unknown;
  }
  // What is left are unhealthy backends and, with stale records, all that are not drained,
  // whatever their state.
  return RuleTier::All;
}

}  // namespace

std::string_view tier_name(RuleTier tier) {
  return kTierTexts.at(std::to_underlying(tier)).name;
}

std::string_view tier_description(RuleTier tier) {
  return kTierTexts.at(std::to_underlying(tier)).description;
}

TierChoice evaluate_tiers(const ServiceRecord& service, Freshness freshness) {
  BackendIndices all(service.backends.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return evaluate_tiers(service, all, freshness);
}

TierChoice evaluate_tiers(const ServiceRecord& service, const BackendIndices& considered,
                          Freshness freshness) {
  TierChoice choice;
  for (const size_t index : considered) {
    const RuleTier tier = best_tier(service.backends[index], service.on_all_down, freshness);
    // A better tier starts a new choice and so drops the members gathered so far. For the tiers
    // BackupPassing, PrimaryFailing, PrimaryPassing, PrimaryPassing the members go from 0, past 1,
    // to 2 alone and then to 2 and 3.
    if (tier < choice.tier) choice = {.tier = tier};
    // The choice starts at None, so without the second test backends that may not be chosen would
    // become members.
    if (tier == choice.tier && tier != RuleTier::None) choice.members.push_back(index);
  }
  return choice;
}

std::string_view classify_excluded(RuleTier chosen, Freshness freshness, const BackendRecord& backend) {
  constexpr std::string_view kLastCheckFailed = "last check failed";
  if (backend.drain) return "drained";
  if (freshness == Freshness::Stale) return "stale";
  if (backend.state == HealthState::Healthy) {
    const bool primaries_chosen = chosen == RuleTier::PrimaryPassing || chosen == RuleTier::PrimaryFailing;
    return backend.backup && primaries_chosen ? "backup held back" : kLastCheckFailed;
  }
  if (backend.state == HealthState::Unknown) {
    // The failed check is the cause only where other unknown backends were chosen for passing
    // theirs. Otherwise the unknown state itself kept the backend out.
    return chosen == RuleTier::UnknownPassing && backend.reason ? kLastCheckFailed : "unknown";
  }
  return "unhealthy";
}

std::string all_down_error(const ServiceRecord& service, Freshness freshness) {
  // all_of is true for an empty list, so a service without backends has to be ruled out first.
  if (!service.backends.empty() && std::ranges::all_of(service.backends, &BackendRecord::drain)) {
    return fmt::format("service {}: every backend is drained", service.name);
  }
  if (service.on_all_down == OnAllDown::Closed) {
    return fmt::format("service {}: {}, and on_all_down is closed", service.name,
                       freshness == Freshness::Stale ? "the store is stale (glanth daemon not updating it)"
                                                     : "no backend is healthy");
  }
  // Unless the service is closed, a backend that is not drained gets at least the tier All, so
  // only an empty list comes this far.
  return fmt::format("service {} has no backends", service.name);
}

}  // namespace glanth
