/*
 * Compares each reading of the store with the one before, and lists the latest changes of the
 * daemon and the backends. observe() keeps the reading that render_recent_changes() later takes
 * the backend histories from, so it has to run first for a new reading to show. Changes of the
 * daemon's liveness are noticed and kept only here, in memory.
 */
#include "daemon/commands/status/change_tracker.h"

#include <algorithm>
#include <functional>
#include <map>

#include "daemon/commands/status/local_time.h"

namespace glanth {
namespace {

constexpr size_t kRecentChanges = 10;

void mark_differences(Highlights& highlights, const ServiceRecord& before, const ServiceRecord& service) {
  if (before.all_down != service.all_down) highlights.services.insert(service.name);

  // The keys and pointers refer into `before`, which must stay unchanged while this map is in use.
  std::map<std::string_view, const BackendRecord*> earlier;
  for (const BackendRecord& backend : before.backends) earlier.emplace(backend.id, &backend);
  for (const BackendRecord& backend : service.backends) {
    const auto found = earlier.find(backend.id);
    if (found == earlier.end()) continue;
    if (found->second->state != backend.state || found->second->reason != backend.reason) {
      highlights.backends.emplace(service.name, backend.id);
    }
  }
}

// The date is left out when it is today's.
std::string time_text(uint64_t at, uint64_t now_ms) {
  const LocalTime time = format_local_time(at);
  // A time without a date cannot be compared with today, so it is shown by its time of day alone.
  if (!time.date || time.date == format_local_time(now_ms).date) return time.time_of_day;
  return fmt::format("{} {}", *time.date, time.time_of_day);
}

}  // namespace

Highlights ChangeTracker::observe(const StoreStatus& status, uint64_t now_ms) {
  const Liveness liveness = daemon_liveness(status, now_ms);
  // The first reading has nothing to differ from, so it sets liveness_ without recording a change.
  if (liveness_ && liveness_ != liveness) {
    daemon_changes_.emplace_front(now_ms,
                                  fmt::format("daemon {} -> {}", to_string(*liveness_), to_string(liveness)));
    if (daemon_changes_.size() > kRecentChanges) daemon_changes_.pop_back();
  }
  liveness_ = liveness;

  Highlights highlights;
  for (const ServiceRecord& service : status.services) {
    // The binary search needs the services of a reading to be sorted by name. It gives the first
    // name that is not less, hence the check for equality below.
    const auto before = std::ranges::lower_bound(previous_.services, service.name, {}, &ServiceRecord::name);
    if (before != previous_.services.end() && before->name == service.name) {
      mark_differences(highlights, *before, service);
    }
  }
  // This must come after the loop, which compares against the old reading.
  previous_ = status;
  return highlights;
}

Lines ChangeTracker::render_recent_changes(uint64_t now_ms) const {
  // A multimap, because several changes can carry the same time and none may replace another.
  std::multimap<uint64_t, std::string, std::greater<>> newest(daemon_changes_.begin(), daemon_changes_.end());
  for (const auto& [service, history] : previous_.histories) {
    for (const auto& [backend, entries] : history.backends) {
      for (const HistoryEntry& entry : entries) {
        newest.emplace(entry.at, fmt::format("{} {} {} -> {}", service, backend, to_string(entry.from),
                                             to_string(entry.to)));
        // The order is newest first, so the last element is the oldest. Dropping it at the
        // eleventh entry keeps the map at ten, however long the histories are.
        if (newest.size() > kRecentChanges) newest.erase(std::prev(newest.end()));
      }
    }
  }
  if (newest.empty()) return {};

  Lines lines{"", "recent changes:"};
  for (const auto& [at, text] : newest) lines.push_back(fmt::format("  {} {}", time_text(at, now_ms), text));
  return lines;
}

}  // namespace glanth
