/*
 * Writes a LookupReport as lines for a terminal. A plain answer is just the backend on its own
 * line; an explanation lists the service, store, tier, backends and rule, then notes and the
 * outcome. The helpers append to one shared list of lines, so the order of the calls is the order
 * of the output.
 */
#include <vector>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/printable.h"
#include "daemon/commands/lookup/rendering.h"
#include "format/heartbeat.h"
#include "format/selection.h"

namespace glanth {
namespace {

using Lines = std::vector<std::string>;

// Only the heartbeat of 0, which a daemon leaves when it stops, is ten years old.
constexpr int64_t kOldestHeartbeatMs = 315'360'000'000;

// The limit is 3650 days of 86,400,000 ms. A heartbeat of 0 has the whole time since 1970 as its
// age, which is far above it, so it is reported as a stop and not as an age in decades.
std::string heartbeat_text(int64_t age_ms) {
  if (age_ms > kOldestHeartbeatMs) return "no heartbeat (the daemon has stopped)";
  return describe_heartbeat(age_ms);
}

// A stale heartbeat with a negative age lies in the future, so the two directions need different
// words.
std::string freshness_text(const StoreAge& store) {
  if (!store.stale) return "fresh";
  const std::string limit = format_duration_secs(store.max_staleness_ms);
  if (store.heartbeat_age_ms < 0) {
    return fmt::format("stale: the heartbeat is more than {} ahead of the clock", limit);
  }
  return fmt::format("stale: the heartbeat is older than {}", limit);
}

std::string answering_text(std::optional<DnsFamily> family) {
  if (!family) return "as a client library answers";
  return fmt::format("as the DNS server answers an {} query", to_string(*family));
}

// The candidates heading is always printed, with "(none)" below it if need be, while the other two
// headings appear only with entries.
void add_backends(Lines& lines, const SelectionExplanation& selection) {
  lines.emplace_back("candidates:");
  for (const std::string& id : selection.candidates) lines.push_back("  " + id);
  if (selection.candidates.empty()) lines.emplace_back("  (none)");

  if (!selection.excluded.empty()) lines.emplace_back("excluded:");
  for (const auto& [id, reason] : selection.excluded) lines.push_back(fmt::format("  {}  {}", id, reason));

  if (!selection.slow_start.empty()) lines.emplace_back("slow start:");
  for (const auto& [id, step, weight] : selection.slow_start) {
    lines.push_back(fmt::format("  {}  step {} of {}, weight {}", id, step, kFullStep, weight));
  }
}

// Reads the grounds without a check, so they must be present; render_lookup_text tests this before
// it asks for the lines.
void add_notes(Lines& lines, const LookupReport& report) {
  if (report.family) {
    if (report.grounds->store.stale) {
      lines.emplace_back(
          "note: the daemon does not look like it is running, so no DNS server is answering from this store");
    }
    lines.emplace_back(
        "note: this reads the store, which the daemon updates up to about one second after it decides a "
        "reason, so it can differ from the live DNS answer for that second; the rotation counters of the "
        "daemon are in its memory and are not shown");
  } else if (report.outcome && !report.grounds->selection.chosen) {
    // Applies when the client library did choose but the rules alone could not tell which backend.
    // The indent sets it under the selection line, which was added just before.
    lines.emplace_back(
        "  the actual choice depends on the rotation start of the process, which is random in a new process");
  }
}

Lines explanation_lines(const LookupReport& report) {
  const auto& [selection, store] = *report.grounds;
  Lines lines{
      fmt::format("service: {}", selection.service),
      fmt::format("answering: {}", answering_text(report.family)),
      fmt::format("store: {} ({}, {})", report.store_path, heartbeat_text(store.heartbeat_age_ms),
                  freshness_text(store)),
      fmt::format("balance: {}  on_all_down: {}", to_string(selection.balance),
                  to_string(selection.on_all_down)),
      fmt::format("tier: {}", tier_description(selection.tier)),
  };
  add_backends(lines, selection);
  lines.push_back(fmt::format("selection: {}", selection.rule));
  add_notes(lines, report);

  // There is a third case without a line: a DNS answer that depends on the daemon's counters,
  // where the note above explains why no backend is named.
  if (!report.outcome) {
    lines.push_back(fmt::format("no answer: {}", report.outcome.error()));
  } else if (*report.outcome) {
    lines.push_back(fmt::format("answer: {}", **report.outcome));
  }
  return lines;
}

}  // namespace

// An explanation without grounds falls through to the last return, because the outcome is then an
// error; the caller prints that error itself.
std::string render_lookup_text(const LookupReport& report, Detail detail) {
  if (detail == Detail::Explanation && report.grounds) return join_lines(explanation_lines(report));
  if (report.outcome && *report.outcome) return **report.outcome + '\n';
  return {};
}

}  // namespace glanth
