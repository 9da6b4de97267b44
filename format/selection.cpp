/*
 * Works out which backend gets a request, from a record and the members that are still eligible.
 * Candidates::of copies out of the record what a choice by turns needs, and Weights scales those
 * numbers for one moment. fixed_choice answers for the rules that take no turns and gives nothing
 * for the rest, which leaves them to choice_in_turn. Both return indices, so they have to be used
 * with a record whose backends are in the same order as in the one the candidates came from.
 */
#include "format/selection.h"

// OpenSSL deprecates its plain MD5 calls, but only their state can be copied without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fmt/format.h>
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "base/bytes.h"
#include "base/saturating.h"

namespace glanth {
namespace {

// Bounds the work for one score. Weights of 100 and 5000 both take 100 digests, so a higher weight
// than this brings no more keys.
constexpr uint32_t kMostDigests = 100;

// The state comes in by value, so the caller's own stays as it was. That lets one hashed prefix be
// continued in several ways without hashing it again.
MD5_CTX extended(MD5_CTX state, std::string_view bytes) {
  MD5_Update(&state, bytes.data(), bytes.size());
  return state;
}

// MD5_Final uses up the state it is given. Here that is a copy, so the caller can still extend its
// own.
uint32_t leading_number(MD5_CTX state) {
  std::array<uint8_t, MD5_DIGEST_LENGTH> digest{};
  MD5_Final(digest.data(), &state);
  return ByteReader(byte_view(digest.data(), digest.size())).u32();
}

// The highest score wins. Equal scores keep the earlier candidate, and if all scores are 0 the
// first one stays, so the list must not be empty.
size_t sticky_choice(const ServiceRecord& service, const Candidates& candidates, std::string_view key) {
  size_t best = candidates.list.front().backend;
  uint32_t best_score = 0;
  for (const Candidate& candidate : candidates.list) {
    // The weight is taken from the record because base_weight is 1 under the sticky rule.
    const BackendRecord& backend = service.backends[candidate.backend];
    if (const uint32_t score = rendezvous_score(key, backend.id, backend.weight); score > best_score) {
      best = candidate.backend;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

uint32_t slow_start_step(uint64_t now_ms, std::optional<uint64_t> recovered_at, uint64_t slow_start_ms) {
  // A recovery time ahead of now_ms must be caught before the subtraction, which would wrap
  // around. A slow_start_ms of 0 also ends here, which keeps the division below from dividing by
  // zero.
  if (!recovered_at || now_ms < *recovered_at || now_ms - *recovered_at >= slow_start_ms) return kFullStep;
  const uint64_t scaled = saturating_mul(now_ms - *recovered_at, kFullStep);
  // Rounds up. With a slow start of 30000 ms, 6000 ms give 60000 and step 2, and 6001 ms give
  // 60010 and step 3. At 0 ms the subtraction of 1 would wrap, so that case is set to step 1.
  return scaled == 0 ? 1 : static_cast<uint32_t>((scaled - 1) / slow_start_ms + 1);
}

BackendIndices preferred_group(const ServiceRecord& service, const BackendIndices& members,
                               Freshness freshness, const std::optional<std::string>& local_site) {
  BackendIndices group;
  if (service.balance == Balance::Fastest && freshness == Freshness::Fresh && service.pool) {
    const std::unordered_set<std::string_view> pool(service.pool->begin(), service.pool->end());
    std::ranges::copy_if(members, std::back_inserter(group),
                         [&](size_t index) { return pool.contains(service.backends[index].id); });
  } else if (service.balance == Balance::Locality && local_site) {
    std::ranges::copy_if(members, std::back_inserter(group),
                         [&](size_t index) { return service.backends[index].site == local_site; });
  }
  return group;
}

Candidates Candidates::of(const ServiceRecord& service, const BackendIndices& members, Freshness freshness) {
  Candidates candidates;
  // Otherwise the value stays 0, and Weights then uses the base weights as they are.
  if (freshness == Freshness::Fresh && service.balance != Balance::Failover) {
    candidates.slow_start_ms = service.slow_start_ms;
  }
  candidates.list.reserve(members.size());
  for (const size_t index : members) {
    const BackendRecord& backend = service.backends[index];
    candidates.list.push_back({.backend = index,
                               .base_weight = service.balance == Balance::Weighted ? backend.weight : 1,
                               .recovered_at = backend.recovered_at});
  }
  return candidates;
}

Candidates Candidates::preferred(const ServiceRecord& service, const BackendIndices& members,
                                 Freshness freshness, const std::optional<std::string>& local_site) {
  const BackendIndices group = preferred_group(service, members, freshness, local_site);
  // A pool or site that matches none of the members must not leave the client without a choice, so
  // the whole list is used then.
  return of(service, group.empty() ? members : group, freshness);
}

Weights::Weights(const Candidates& candidates, uint64_t now_ms)
    : now_ms_(now_ms), slow_start_ms_(candidates.slow_start_ms) {
  const auto is_starting = [this](const Candidate& candidate) { return step(candidate) < kFullStep; };
  // One starting candidate is enough to scale the whole list. With base weights 1 and 1 and one of
  // them at step 3, the weights are 3 and 10; unscaled, the other would count 1 against 3.
  in_slow_start_ = slow_start_ms_ != 0 && std::ranges::any_of(candidates.list, is_starting);
}

uint32_t Weights::step(const Candidate& candidate) const {
  return slow_start_step(now_ms_, candidate.recovered_at, slow_start_ms_);
}

uint32_t Weights::of(const Candidate& candidate) const {
  return in_slow_start_ ? saturating_mul(candidate.base_weight, step(candidate)) : candidate.base_weight;
}

uint32_t rendezvous_score(std::string_view key, std::string_view id, uint32_t weight) {
  MD5_CTX state;
  MD5_Init(&state);
  state = extended(extended(state, key), id);
  uint32_t score = leading_number(state);

  state = extended(state, "#");
  // The digest without a suffix is the first draw, so a weight of 3 adds those for #1 and #2.
  // Weights 0 and 1 both get one draw. More draws can only raise the maximum, so a higher weight
  // never loses a key that the backend had.
  for (uint32_t i = 1; i < std::min(weight, kMostDigests); ++i) {
    score = std::max(score, leading_number(extended(state, fmt::format_int(i).c_str())));
  }
  return score;
}

std::optional<size_t> fixed_choice(const ServiceRecord& service, const Candidates& candidates,
                                   std::string_view key) {
  if (service.balance == Balance::Failover) return candidates.list.front().backend;
  // With an empty key the sticky rule falls through to a choice by turns.
  if (service.balance == Balance::Sticky && !key.empty()) return sticky_choice(service, candidates, key);
  return std::nullopt;
}

size_t choice_in_turn(const Candidates& candidates, uint64_t turn, uint64_t now_ms) {
  const Weights weights(candidates, now_ms);
  uint64_t total = 0;
  for (const Candidate& candidate : candidates.list) total += weights.of(candidate);
  // Reached when all weights are 0. Plain rotation avoids the modulo by zero below.
  if (total == 0) return candidates.list[turn % candidates.list.size()].backend;

  auto chosen = candidates.list.begin();
  // With weights 3 and 1, turns 0 to 2 fall to the first candidate, turn 3 to the second, and turn
  // 4 starts over. After the modulo, turn is below the total, so the loop stops before the end of
  // the list. A candidate of weight 0 is passed over.
  for (turn %= total; turn >= weights.of(*chosen); ++chosen) turn -= weights.of(*chosen);
  return chosen->backend;
}

}  // namespace glanth
