#include "daemon/peers/silent_checkers.h"

#include <algorithm>

#include "daemon/peers/log.h"

namespace glanth {
namespace {

constexpr int kIntervalsOfSilence = 6;
constexpr Duration kMinSilence = 10s;

// The first backend for each service and member.
auto by_service_and_member(const std::set<CheckerDuty>& duties) {
  std::map<std::pair<std::string_view, SocketAddress>, std::string_view> backends;
  for (const CheckerDuty& duty : duties) backends.try_emplace({duty.service, duty.member}, duty.backend);
  return backends;
}

void log_changes(const std::set<CheckerDuty>& old_duties, const std::set<CheckerDuty>& new_duties) {
  const auto before = by_service_and_member(old_duties);
  const auto after = by_service_and_member(new_duties);
  for (const auto& [pair, backend] : after) {
    if (before.contains(pair)) continue;
    const auto& [service, member] = pair;
    kQuorumLog.warn({{"service", service}, {"backend", backend}, {"member", member}},
                    "member {} sends no results for service {} (backend {})", member, service, backend);
  }
  for (const auto& [pair, backend] : before) {
    if (after.contains(pair)) continue;
    const auto& [service, member] = pair;
    kQuorumLog.info({{"service", service}, {"member", member}},
                    "member {} sends results for service {} again", member, service);
  }
}

}  // namespace

Duration silence_limit(Duration check_interval) {
  return std::max(kIntervalsOfSilence * check_interval, kMinSilence);
}

void SilentCheckers::review(const std::vector<MissingVote>& missing, Instant now) {
  std::map<CheckerDuty, Instant> silent_since;
  std::set<CheckerDuty> silent;
  for (const auto& [duty, limit] : missing) {
    const auto known = silent_since_.find(duty);
    const Instant since = known == silent_since_.end() ? now : known->second;
    silent_since.emplace(duty, since);
    if (now - since >= limit) silent.insert(duty);
  }
  log_changes(silent_, silent);
  silent_since_ = std::move(silent_since);
  silent_ = std::move(silent);
}

void SilentCheckers::keep_members(const std::set<SocketAddress>& members) {
  std::erase_if(silent_since_, [&](const auto& entry) { return !members.contains(entry.first.member); });
  std::erase_if(silent_, [&](const CheckerDuty& duty) { return !members.contains(duty.member); });
}

}  // namespace glanth
