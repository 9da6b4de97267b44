// A service and its backends as the daemon publishes them. Applications see this header, so it needs no
// more than C++17 and its standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glanth {

// The last member of each enumeration stands for a word that a later version wrote. The daemon never makes
// it.
enum class HealthState : uint8_t { Unknown, Healthy, Unhealthy, Unrecognized };
enum class OnAllDown : uint8_t { Open, Closed, Unrecognized };
enum class Balance : uint8_t { RoundRobin, Sticky, Failover, Weighted, Locality, Fastest, Unrecognized };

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

#if __cplusplus >= 202002L
  bool operator==(const BackendRecord&) const = default;
#endif
};

struct ServiceRecord {
  std::string name;
  OnAllDown on_all_down = OnAllDown::Open;
  Balance balance = Balance::RoundRobin;
  bool all_down = false;
  uint64_t slow_start_ms = 0;
  std::vector<BackendRecord> backends;           // In the order of the configuration.
  std::optional<std::vector<std::string>> pool;  // The ids among which `fastest` chooses.

#if __cplusplus >= 202002L
  bool operator==(const ServiceRecord&) const = default;
#endif
};

}  // namespace glanth
