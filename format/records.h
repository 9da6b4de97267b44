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

namespace glanth {

// The last member of each enumeration stands for a word that a later version wrote. The daemon never makes
// it.
enum class HealthState : uint8_t { Unknown, Healthy, Unhealthy, Unrecognized };
enum class OnAllDown : uint8_t { Open, Closed, Unrecognized };
enum class Balance : uint8_t { RoundRobin, Sticky, Failover, Weighted, Locality, Fastest, Unrecognized };

std::string_view to_string(HealthState state);
std::string_view to_string(OnAllDown behaviour);
std::string_view to_string(Balance rule);

HealthState parse_health_state(std::string_view word);
OnAllDown parse_on_all_down(std::string_view word);
Balance parse_balance(std::string_view word);

// The reason that is stored for a drained backend.
inline constexpr std::string_view kDrainedReason = "drained";

// Times are milliseconds since 1970.
struct BackendRecord {
  std::string id;  // The text of its socket address.
  std::string ip;
  uint16_t port = 0;
  uint32_t weight = 1;
  std::optional<std::string> site;
  bool backup = false;
  bool drain = false;
  std::optional<HealthState> checked_state;  // What the checks say of a drained backend.
  HealthState state = HealthState::Unknown;
  std::optional<uint64_t> checked_at;
  std::optional<std::string> reason;  // None when the last check passed.
  std::optional<uint64_t> latency_us;
  std::optional<uint64_t> recovered_at;

  bool operator==(const BackendRecord&) const = default;
};

struct ServiceRecord {
  std::string name;
  OnAllDown on_all_down = OnAllDown::Open;
  Balance balance = Balance::RoundRobin;
  bool all_down = false;
  uint64_t slow_start_ms = 0;
  std::vector<BackendRecord> backends;           // In the order of the configuration.
  std::optional<std::vector<std::string>> pool;  // The ids among which `fastest` chooses.

  bool operator==(const ServiceRecord&) const = default;
};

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
