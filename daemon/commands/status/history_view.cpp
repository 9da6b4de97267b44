/*
 * Lists the recorded changes under each service and backend that the reading contains. Histories
 * of backends that are no longer among the services are not shown, because the loops follow the
 * services and look up each history from there.
 */
#include "daemon/commands/status/history_view.h"

#include <ranges>

#include "daemon/commands/status/backend_history.h"
#include "daemon/commands/status/local_time.h"

namespace glanth {
namespace {

std::string entry_line(const HistoryEntry& entry) {
  const LocalTime time = format_local_time(entry.at);
  // A time that cannot be converted shows its Unix seconds in place of the date: 1700000000123 ms
  // gives "@1700000000".
  std::string line =
      fmt::format("    {} {} {} -> {}", time.date.value_or(fmt::format("@{}", entry.at / 1000)),
                  time.time_of_day, to_string(entry.from), to_string(entry.to));
  if (entry.reason) line += "  " + *entry.reason;
  return line;
}

}  // namespace

Lines render_history(const StoreStatus& status) {
  Lines lines;
  for (const ServiceRecord& service : status.services) {
    lines.emplace_back();
    lines.push_back(service.name);
    for (const BackendRecord& backend : service.backends) {
      lines.push_back("  " + backend.id);
      const std::span<const HistoryEntry> history = backend_history(status, service, backend);
      if (history.empty()) lines.emplace_back("    no changes recorded");
      // The history is stored oldest first, so it is walked backwards.
      for (const HistoryEntry& entry : std::views::reverse(history)) lines.push_back(entry_line(entry));
    }
  }
  return lines;
}

}  // namespace glanth
