/*
 * Turns service records and their health history into JSON and back, with the enumerations stored
 * as words. Each enumeration has one table of words, which to_string indexes by the enumerator's
 * value and parse_word searches for the way back. The write_json overloads build on one another,
 * from the words up to a whole service, and the decoders mirror them. The two functions at the end
 * start from text: they parse it and then read the fields, and the first error ends the decoding.
 */
#include "format/records.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_parser.h"

namespace glanth {
namespace {

// In the order of the enumerations' members.
constexpr std::array<std::string_view, 4> kHealthStateWords = {"unknown", "healthy", "unhealthy",
                                                               "unrecognized"};
// These words are what records hold, so one that is changed here is no longer recognised in
// records written before. A new word must take the same position as its enumerator.
constexpr std::array<std::string_view, 3> kOnAllDownWords = {"open", "closed", "unknown"};
constexpr std::array<std::string_view, 7> kBalanceWords = {"round-robin", "sticky",  "failover", "weighted",
                                                           "locality",    "fastest", "unknown"};

// The position in the table is the enumerator's value: "failover" is at index 2 of kBalanceWords
// and gives the Balance of value 2. The match is exact, case included. A word that is not in the
// table gives Unrecognized, and its own spelling is lost if the value is written again.
template <typename Enum>
Enum parse_word(const auto& words, std::string_view word) {
  const auto found = std::ranges::find(words, word);
  return found == words.end() ? Enum::Unrecognized : static_cast<Enum>(found - words.begin());
}

// Only a value that is not a string is an error. A string with an unfamiliar word decodes to
// Unrecognized, so that one such word does not make the whole record unreadable.
template <typename Enum>
Result<Enum> decode_word(const Value& value, Enum (*parse)(std::string_view)) {
  if (const auto* word = value.as<std::string>()) return parse(*word);
  return invalid_type(value, "a string");
}

}  // namespace

// The index is not checked, here or in the two overloads below, so the state must be one of the
// enumerators that the table covers. A new enumerator needs its word at the same time.
std::string_view to_string(HealthState state) {
  return kHealthStateWords[std::to_underlying(state)];
}

std::string_view to_string(OnAllDown behaviour) {
  return kOnAllDownWords[std::to_underlying(behaviour)];
}

std::string_view to_string(Balance rule) {
  return kBalanceWords[std::to_underlying(rule)];
}

HealthState parse_health_state(std::string_view word) {
  return parse_word<HealthState>(kHealthStateWords, word);
}

OnAllDown parse_on_all_down(std::string_view word) {
  return parse_word<OnAllDown>(kOnAllDownWords, word);
}

Balance parse_balance(std::string_view word) {
  return parse_word<Balance>(kBalanceWords, word);
}

void write_json(JsonWriter& json, HealthState state) {
  json.value(to_string(state));
}

void write_json(JsonWriter& json, OnAllDown behaviour) {
  json.value(to_string(behaviour));
}

void write_json(JsonWriter& json, Balance rule) {
  json.value(to_string(rule));
}

void write_json(JsonWriter& json, const BackendRecord& backend) {
  json.begin_object();
  json.field("id", backend.id).field("ip", backend.ip).field("port", backend.port);
  json.field("weight", backend.weight).field("site", backend.site).field("backup", backend.backup);
  // Written only when set, like checked_state below. The decoder takes both as optional, so a
  // backend without them reads back with the defaults.
  if (backend.drain) json.field("drain", true);
  if (backend.checked_state) json.field("checked_state", backend.checked_state);
  json.field("state", backend.state).field("checked_at", backend.checked_at).field("reason", backend.reason);
  json.field("latency_us", backend.latency_us).field("recovered_at", backend.recovered_at);
  json.end_object();
}

void write_json(JsonWriter& json, const ServiceRecord& service) {
  json.begin_object();
  json.field("name", service.name).field("on_all_down", service.on_all_down);
  json.field("balance", service.balance).field("all_down", service.all_down);
  json.field("slow_start_ms", service.slow_start_ms).field("backends", service.backends);
  // Left out when there is none, which the decoder accepts as the field is optional there.
  if (service.pool) json.field("pool", service.pool);
  json.end_object();
}

void write_json(JsonWriter& json, const HistoryEntry& entry) {
  json.begin_object();
  json.field("at", entry.at).field("from", entry.from).field("to", entry.to).field("reason", entry.reason);
  json.end_object();
}

// The ids are the keys of an inner object, as in {"backends": {"a": [...]}}, so a reader finds a
// backend's entries by its id.
void write_json(JsonWriter& json, const ServiceHistory& history) {
  json.begin_object().key("backends").begin_object();
  for (const auto& [id, entries] : history.backends) json.field(id, entries);
  json.end_object().end_object();
}

Result<HealthState> JsonDecoder<HealthState>::decode(const Value& value) {
  return decode_word(value, parse_health_state);
}

template <>
struct JsonDecoder<OnAllDown> {
  static Result<OnAllDown> decode(const Value& value) { return decode_word(value, parse_on_all_down); }
};

template <>
struct JsonDecoder<Balance> {
  static Result<Balance> decode(const Value& value) { return decode_word(value, parse_balance); }
};

// Only the id, ip, port and state must be there. A field that is optional here keeps the default
// of BackendRecord when the record lacks it, so a field added later should be optional too if
// older records are still to be read.
template <>
struct JsonDecoder<BackendRecord> {
  static Result<BackendRecord> decode(const Value& value) {
    JsonFields fields(value, "struct BackendRecord");
    BackendRecord backend;
    fields.required("id", backend.id);
    fields.required("ip", backend.ip);
    fields.required("port", backend.port);
    fields.optional("weight", backend.weight);
    fields.optional("site", backend.site);
    fields.optional("backup", backend.backup);
    fields.optional("drain", backend.drain);
    fields.optional("checked_state", backend.checked_state);
    fields.required("state", backend.state);
    fields.optional("checked_at", backend.checked_at);
    fields.optional("reason", backend.reason);
    fields.optional("latency_us", backend.latency_us);
    fields.optional("recovered_at", backend.recovered_at);
    return fields.finish(std::move(backend));
  }
};

template <>
struct JsonDecoder<HistoryEntry> {
  static Result<HistoryEntry> decode(const Value& value) {
    JsonFields fields(value, "struct HistoryEntry");
    HistoryEntry entry;
    fields.required("at", entry.at);
    fields.required("from", entry.from);
    fields.required("to", entry.to);
    fields.optional("reason", entry.reason);
    return fields.finish(std::move(entry));
  }
};

// The backends are decoded through the specialisations above, which have to be declared before
// this use of them.
Result<ServiceRecord> decode_service_record(std::string_view text) {
  TRY_ASSIGN(const Value value, parse_json(text));
  JsonFields fields(value, "struct ServiceRecord");
  ServiceRecord service;
  fields.required("name", service.name);
  fields.required("on_all_down", service.on_all_down);
  fields.optional("balance", service.balance);
  fields.required("all_down", service.all_down);
  fields.optional("slow_start_ms", service.slow_start_ms);
  fields.required("backends", service.backends);
  fields.optional("pool", service.pool);
  return fields.finish(std::move(service));
}

Result<ServiceHistory> decode_service_history(std::string_view text) {
  TRY_ASSIGN(const Value value, parse_json(text));
  JsonFields fields(value, "struct ServiceHistory");
  // Taken as a plain table first, as its keys are ids and not field names known beforehand. The
  // lists under them are decoded one by one below.
  Table backends;
  fields.required("backends", backends);
  // Checked before the loop, so that a missing or mistyped table is reported and not taken for an
  // empty history.
  TRY(fields.status());

  ServiceHistory history;
  for (const auto& [id, entries] : backends) {
    // One list that does not decode fails the whole history, and the backends read until then are
    // dropped with it. An empty table gives a history without backends.
    TRY_ASSIGN(history.backends[id], decode_json<std::vector<HistoryEntry>>(entries));
  }
  return history;
}

}  // namespace glanth
