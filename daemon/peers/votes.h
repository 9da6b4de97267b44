// The votes on one backend, and how they are counted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "daemon/peers/message.h"

namespace glanth {

// A member's latest result. It counts in every decision while it is valid, but can cause only one.
struct Vote {
  std::string digest;
  std::optional<std::string> reason;  // None when the backend is up.
  Duration interval;
  Instant received_at;
  MessageNumber number;
  bool used = false;
};

struct Tally {
  // Of the three assigned checkers.
  static constexpr uint32_t kMajority = 2;

  // In rank order, so that every member quotes the same reason.
  void add(const Vote& vote);

  uint32_t total() const { return up + down; }
  bool says_up() const { return up >= kMajority; }
  bool says_down() const { return down >= kMajority; }

  uint32_t up = 0;
  uint32_t down = 0;
  bool has_fresh_up = false;
  bool has_fresh_down = false;
  std::string first_down_reason;
};

// The assigned checkers at this daemon's latest check of the backend, whose results it therefore awaits.
struct ExpectedResults {
  std::string digest;
  std::vector<SocketAddress> checkers;
  Duration interval;
  Instant recorded_at;
};

struct BackendVotes {
  bool is_assigned(const SocketAddress& member) const;

  // Ignores a vote that a later one has overtaken on the way.
  void record(const SocketAddress& member, Vote vote);

  // The member's vote if it is for this check definition and younger than three of the member's intervals.
  const Vote* member_vote(const SocketAddress& member, std::string_view digest, Instant now) const;

  // Of the assigned checkers.
  void mark_votes_used();

  std::vector<SocketAddress> assigned;  // In rank order; this daemon may be one of them.
  std::map<SocketAddress, Vote> votes;
  std::optional<Tally> disagreement;  // The count that overrode a check which passed here.
  std::optional<ExpectedResults> expected;
};

}  // namespace glanth
