/*
 * Turns a LookupReport into one indented JSON object. The helpers build the nested tables, and
 * render_lookup_json joins them and decides whether the explanation is added. Whatever could not
 * be found out appears as null instead of being dropped, so readers can count on the outer keys.
 */
#include "base/json_writer.h"
#include "base/utf8.h"
#include "base/value.h"
#include "daemon/commands/lookup/rendering.h"

namespace glanth {
namespace {

// Replaces bytes that are not valid UTF-8, so that a name typed in another encoding still gives a
// valid JSON string.
Value text(std::string_view bytes) {
  return utf8_lossy(bytes);
}

Value text_or_null(const std::optional<std::string>& maybe) {
  return maybe ? text(*maybe) : nullptr;
}

Table explanation_json(const SelectionExplanation& selection) {
  Array candidates;
  for (const std::string& id : selection.candidates) candidates.emplace_back(Table{{"id", id}});
  Array excluded;
  for (const auto& [id, reason] : selection.excluded) {
    excluded.emplace_back(Table{{"id", id}, {"reason", text(reason)}});
  }
  Array slow_start;
  for (const auto& [id, step, weight] : selection.slow_start) {
    slow_start.emplace_back(Table{{"id", id}, {"step", step}, {"weight", weight}});
  }
  // A null "chosen" goes with "deterministic": false: the backend then depends on a rotation
  // counter, or there is none to choose.
  const Table rule{{"chosen", text_or_null(selection.chosen)},
                   {"deterministic", selection.chosen.has_value()},
                   {"rule", selection.rule}};
  return {{"candidates", std::move(candidates)},
          {"excluded", std::move(excluded)},
          {"selection", rule},
          {"slow_start", std::move(slow_start)},
          {"tier", text(tier_name(selection.tier))}};
}

// Status "ok" with a null address is a success: the DNS server would answer, but its counter
// decides with which backend.
Table result_json(const LookupReport& report) {
  if (report.outcome) return {{"address", text_or_null(*report.outcome)}, {"status", "ok"}};
  const LookupError& error = report.outcome.error();
  return {{"error", Table{{"code", text(to_string(error.kind))}, {"message", text(error.message)}}},
          {"status", "error"}};
}

// Without grounds the age and staleness are unknown, and null keeps that apart from an age of 0 or
// a fresh store. The path was made valid UTF-8 when the report was built.
Table store_json(const LookupReport& report) {
  const auto& grounds = report.grounds;
  return {{"heartbeat_age_ms", grounds ? Value(grounds->store.heartbeat_age_ms) : nullptr},
          {"path", report.store_path},
          {"stale", grounds ? Value(grounds->store.stale) : nullptr}};
}

}  // namespace

std::string render_lookup_json(const LookupReport& report, Detail detail) {
  const auto& grounds = report.grounds;
  Table document{
      {"balance", grounds ? text(to_string(grounds->selection.balance)) : nullptr},
      {"family", report.family ? text(to_string(*report.family)) : nullptr},
      {"on_all_down", grounds ? text(to_string(grounds->selection.on_all_down)) : nullptr},
      {"result", result_json(report)},
      {"service", text(grounds ? grounds->selection.service : report.service)},
      {"store", store_json(report)},
      {"via", report.family ? "dns" : "client"},
  };
  // A failure before the service was read has no grounds, so "explain" is absent even if it was
  // asked for.
  if (grounds && detail == Detail::Explanation) document["explain"] = explanation_json(grounds->selection);
  return to_json(document, JsonWriter::Layout::Indented) + '\n';
}

}  // namespace glanth
