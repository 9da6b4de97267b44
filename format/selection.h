// The balance rules and slow start, shared by the client library, the DNS server and `lookup --explain`.
//
// What depends only on the record is worked out once, as Candidates. A choice among them then needs just
// the time and a counter, and allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "format/tiers.h"

namespace glanth {

// The step of a backend that is not in slow start.
inline constexpr uint32_t kFullStep = 10;

// How many tenths of its weight a backend gets, from 1 to `kFullStep`.
uint32_t slow_start_step(uint64_t now_ms, std::optional<uint64_t> recovered_at, uint64_t slow_start_ms);

// The members that the balance rule favours: under `fastest` those in the pool, under `locality` those at
// the local site. Empty when it favours none.
BackendIndices preferred_group(const ServiceRecord& service, const BackendIndices& members,
                               Freshness freshness, const std::optional<std::string>& local_site);

struct Candidate {
  size_t backend;        // Its place in the service's `backends`.
  uint32_t base_weight;  // The configured weight under `weighted`, otherwise 1.
  std::optional<uint64_t> recovered_at;

  bool operator==(const Candidate&) const = default;
};

// Holds no reference to the record that it was made from.
struct Candidates {
  std::vector<Candidate> list;
  uint64_t slow_start_ms = 0;  // 0 where slow start does not apply.

  bool operator==(const Candidates&) const = default;

  // Exactly these members.
  static Candidates of(const ServiceRecord& service, const BackendIndices& members, Freshness freshness);

  // The preferred group of these members, or all of them when there is no such group.
  static Candidates preferred(const ServiceRecord& service, const BackendIndices& members,
                              Freshness freshness, const std::optional<std::string>& local_site);
};

// The candidates' weights at one instant. While any of them is in slow start, all are counted in tenths.
class Weights {
 public:
  Weights(const Candidates& candidates, uint64_t now_ms);

  bool in_slow_start() const { return in_slow_start_; }
  uint32_t step(const Candidate& candidate) const;
  uint32_t of(const Candidate& candidate) const;

 private:
  uint64_t now_ms_;
  uint64_t slow_start_ms_;
  bool in_slow_start_ = false;
};

// The sticky rule's score. It depends on no other backend, so a key stays where it is when others come and
// go.
uint32_t rendezvous_score(std::string_view key, std::string_view id, uint32_t weight);

// These two choose as a client does. They need at least one candidate, and give a place in `backends`.

// The choice of a rule that takes no turns: `failover`, and `sticky` with a key that is not empty.
std::optional<size_t> fixed_choice(const ServiceRecord& service, const Candidates& candidates,
                                   std::string_view key);

// The choice of every other rule: each candidate gets a run of turns as long as its weight.
size_t choice_in_turn(const Candidates& candidates, uint64_t turn, uint64_t now_ms);

}  // namespace glanth
