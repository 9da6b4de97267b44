// The records of the state store and their JSON, for the daemon that writes them and for every reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "glanth/service_record.h"

namespace glanth {

std::string_view to_string(HealthState state);
std::string_view to_string(OnAllDown behaviour);
std::string_view to_string(Balance rule);

HealthState parse_health_state(std::string_view word);
OnAllDown parse_on_all_down(std::string_view word);
Balance parse_balance(std::string_view word);

// The reason that is stored for a drained backend.
inline constexpr std::string_view kDrainedReason = "drained";

struct HistoryEntry {
  uint64_t at = 0;
  HealthState from = HealthState::Unknown;
  HealthState to = HealthState::Unknown;
  std::optional<std::string> reason;

  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr size_t kMaxHistoryEntries = 20;

struct ServiceHistory {
  // By backend id, oldest first.
  std::map<std::string, std::vector<HistoryEntry>, std::less<>> backends;

  bool operator==(const ServiceHistory&) const = default;
};

void write_json(JsonWriter& json, HealthState state);
void write_json(JsonWriter& json, OnAllDown behaviour);
void write_json(JsonWriter& json, Balance rule);
void write_json(JsonWriter& json, const BackendRecord& backend);
void write_json(JsonWriter& json, const ServiceRecord& service);
void write_json(JsonWriter& json, const HistoryEntry& entry);
void write_json(JsonWriter& json, const ServiceHistory& history);

template <>
struct JsonDecoder<HealthState> {
  static Result<HealthState> decode(const Value& value);
};

Result<ServiceRecord> decode_service_record(std::string_view text);
Result<ServiceHistory> decode_service_history(std::string_view text);

}  // namespace glanth
