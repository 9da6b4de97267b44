// Finds the assigned checkers that send no results although they should, which would otherwise weaken a vote
// without anybody noticing. The peer task owns it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/clock.h"

namespace glanth {

// How long a checker may go without a valid vote, and how long a check here shows that votes are awaited.
Duration silence_limit(Duration check_interval);

struct CheckerDuty {
  std::string service;
  std::string backend;
  SocketAddress member;

  auto operator<=>(const CheckerDuty&) const = default;
};

struct MissingVote {
  CheckerDuty duty;
  Duration limit;
};

class SilentCheckers {
 public:
  const std::set<CheckerDuty>& silent() const { return silent_; }

  // Takes every vote that is missing now. Logs once for a service and a member, however many backends it has.
  void review(const std::vector<MissingVote>& missing, Instant now);

  // Forgets the other members without a word.
  void keep_members(const std::set<SocketAddress>& members);

 private:
  std::map<CheckerDuty, Instant> silent_since_;
  std::set<CheckerDuty> silent_;
};

}  // namespace glanth
