#include "daemon/peers/votes.h"

#include <algorithm>

namespace glanth {
namespace {

constexpr int64_t kIntervalsValid = 3;

}  // namespace

void Tally::add(const Vote& vote) {
  if (vote.reason && down == 0) first_down_reason = *vote.reason;
  ++(vote.reason ? down : up);
  if (!vote.used) (vote.reason ? has_fresh_down : has_fresh_up) = true;
}

bool BackendVotes::is_assigned(const SocketAddress& member) const {
  return std::ranges::find(assigned, member) != assigned.end();
}

void BackendVotes::record(const SocketAddress& member, Vote vote) {
  const auto held = votes.find(member);
  if (held != votes.end() && vote.number.precedes(held->second.number)) return;
  votes.insert_or_assign(member, std::move(vote));
}

const Vote* BackendVotes::member_vote(const SocketAddress& member, std::string_view digest,
                                      Instant now) const {
  const auto held = votes.find(member);
  if (held == votes.end()) return nullptr;
  const Vote& vote = held->second;
  const Duration lifetime(saturating_mul(vote.interval.count(), kIntervalsValid));
  return vote.digest == digest && now - vote.received_at < lifetime ? &vote : nullptr;
}

void BackendVotes::mark_votes_used() {
  for (auto& [member, vote] : votes) {
    if (is_assigned(member)) vote.used = true;
  }
}

}  // namespace glanth
