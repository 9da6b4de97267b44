/*
 * Finds one backend's changes in a reading of the store and counts the recent flips among them. A
 * backend without a history gives an empty span, which counts as no flips.
 */
#include "daemon/commands/status/backend_history.h"

#include <algorithm>

#include "base/saturating.h"

namespace glanth {
namespace {

constexpr uint64_t kFlappingWindowMs = 600'000;
constexpr uint64_t kFlappingChanges = 5;

bool is_flip(const HistoryEntry& entry) {
  return (entry.from == HealthState::Healthy && entry.to == HealthState::Unhealthy) ||
         (entry.from == HealthState::Unhealthy && entry.to == HealthState::Healthy);
}

}  // namespace

std::span<const HistoryEntry> backend_history(const StoreStatus& status, const ServiceRecord& service,
                                              const BackendRecord& backend) {
  const auto history = status.histories.find(service.name);
  if (history == status.histories.end()) return {};
  const auto entries = history->second.backends.find(backend.id);
  if (entries == history->second.backends.end()) return {};
  // The span points into `status`, which must outlive it.
  return entries->second;
}

std::optional<uint64_t> flapping_changes(std::span<const HistoryEntry> history, uint64_t now_ms) {
  const uint64_t changes = std::ranges::count_if(history, [&](const HistoryEntry& entry) {
    // An entry exactly 600,000 ms old still counts. One stamped later than now_ms gets age 0, so
    // it counts as well.
    return is_flip(entry) && saturating_sub(now_ms, entry.at) <= kFlappingWindowMs;
  });
  if (changes < kFlappingChanges) return std::nullopt;
  return changes;
}

}  // namespace glanth
