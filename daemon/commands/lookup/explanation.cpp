/*
 * Replays the selection rules for one service and records each result as ids or words. The tier
 * rules pick the members, a preferred group may narrow them, and what is left becomes the
 * candidates; then either a fixed choice names the backend or a sentence describes how turns are
 * shared. Freshness, key, site and time come in through Circumstances, so the caller decides which
 * moment and whose view is explained.
 */
#include "daemon/commands/lookup/explanation.h"

#include <algorithm>

#include "base/ascii.h"
#include "format/selection.h"

namespace glanth {
namespace {

// Both index lists must be in ascending order, as they are searched by bisection. With backends 0,
// 1 and 2, tier members {0, 2} and kept {2}, backend 1 gets the tier's reason and backend 0 the
// reason of the narrowing.
std::vector<SelectionExplanation::Excluded> list_excluded(const ServiceRecord& service,
                                                          const TierChoice& tier, const BackendIndices& kept,
                                                          Freshness freshness) {
  std::vector<SelectionExplanation::Excluded> excluded;
  for (size_t index = 0; index < service.backends.size(); ++index) {
    const BackendRecord& backend = service.backends[index];
    if (!std::ranges::binary_search(tier.members, index)) {
      excluded.push_back({backend.id, classify_excluded(tier.tier, freshness, backend)});
    } else if (!std::ranges::binary_search(kept, index)) {
      // Reached only when a preferred group replaced the tier's members, since otherwise kept is
      // that same list.
      excluded.push_back(
          {backend.id, service.balance == Balance::Fastest ? "not in the pool" : "not at this site"});
    }
  }
  return excluded;
}

std::vector<SelectionExplanation::SlowStart> list_slow_start(const ServiceRecord& service,
                                                             const Candidates& candidates,
                                                             const Weights& weights) {
  std::vector<SelectionExplanation::SlowStart> starting;
  for (const Candidate& candidate : candidates.list) {
    // A candidate at kFullStep has finished its slow start and is left out; the weight listed is
    // the one that turns_rule prints for the same candidate.
    if (const uint32_t step = weights.step(candidate); step < kFullStep) {
      starting.push_back({service.backends[candidate.backend].id, step, weights.of(candidate)});
    }
  }
  return starting;
}

// An empty preferred group means that turns go over all candidates, and the wording has to say so.
// Weighted never gets here, because turns_rule returns before the call.
std::string equal_turns_rule(Balance balance, const BackendIndices& preferred,
                             const std::optional<std::string>& local_site) {
  switch (balance) {
    case Balance::RoundRobin: return "round-robin: the candidates in turn";
    case Balance::Sticky: return "sticky: no key, so round-robin over the candidates";
    case Balance::Locality:
      if (preferred.empty()) return "locality: round-robin over all candidates (none is at this site)";
      // The site is read without a check, which relies on a preferred group under Locality
      // existing only where a local site is known.
      return fmt::format("locality: round-robin over the candidates at this site ({})", *local_site);
    case Balance::Fastest:
      if (preferred.empty()) {
        return "fastest: round-robin over the candidates (the daemon's pool is not used)";
      }
      return "fastest: round-robin over the daemon's pool";
    default: return "a balance this client does not know: round-robin over the candidates";
  }
}

// Weighted always shows its weights, the other balances only while a candidate is in slow start.
// Weights 3 and 1 for a DNS server give "weighted: smooth weighted round-robin in proportion to
// their weights (3:1)".
std::string turns_rule(Balance balance, const BackendIndices& preferred, const Candidates& candidates,
                       const Weights& weights, const Circumstances& circumstances) {
  const std::string_view sharing =
      circumstances.chooser == Chooser::Client ? "the candidates in turn" : "smooth weighted round-robin";
  std::vector<std::string> shares;
  shares.reserve(candidates.list.size());
  for (const Candidate& candidate : candidates.list) shares.push_back(std::to_string(weights.of(candidate)));

  if (balance == Balance::Weighted) {
    return fmt::format("weighted: {} in proportion to their weights ({})", sharing, join(shares, ":"));
  }
  std::string rule = equal_turns_rule(balance, preferred, circumstances.local_site);
  if (!weights.in_slow_start()) return rule;
  return fmt::format("{}; slow start: {} in proportion to the weights {}", rule, sharing, join(shares, ":"));
}

}  // namespace

SelectionExplanation explain_selection(const ServiceRecord& service, const Circumstances& circumstances) {
  const Freshness freshness = circumstances.freshness;
  const TierChoice tier = evaluate_tiers(service, freshness);
  const BackendIndices preferred =
      preferred_group(service, tier.members, freshness, circumstances.local_site);
  // An empty preferred group stands for no narrowing, not for no candidates. The reference binds
  // to one of the two locals above, so both must outlive it.
  const BackendIndices& kept = preferred.empty() ? tier.members : preferred;
  const Candidates candidates = Candidates::of(service, kept, freshness);

  SelectionExplanation explanation{.service = service.name,
                                   .balance = service.balance,
                                   .on_all_down = service.on_all_down,
                                   .tier = tier.tier,
                                   .excluded = list_excluded(service, tier, kept, freshness)};
  for (const size_t index : kept) explanation.candidates.push_back(service.backends[index].id);

  // This test comes first so that neither the fixed choice nor the weights are worked out for an
  // empty list.
  if (kept.empty()) {
    explanation.rule = "no backend can be chosen";
  } else if (const std::optional<size_t> fixed = fixed_choice(service, candidates, circumstances.key)) {
    // The fixed choice is an index into the service's backends, not into the candidates.
    explanation.chosen = service.backends[*fixed].id;
    explanation.rule = service.balance == Balance::Failover
                           ? "failover: the first candidate in config order"
                           : "sticky: weighted rendezvous hashing of the key over the candidates";
  } else {
    // Weights matter only where turns are shared, so a fixed choice leaves slow_start empty even
    // if a candidate is still starting.
    const Weights weights(candidates, circumstances.now_ms);
    explanation.slow_start = list_slow_start(service, candidates, weights);
    explanation.rule = turns_rule(service.balance, preferred, candidates, weights, circumstances);
  }
  return explanation;
}

}  // namespace glanth
