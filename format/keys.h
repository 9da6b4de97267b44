// The keys of the state store, and the versions of its format. docs/store-format.md says what each key holds.
#pragma once

#include <string>
#include <string_view>

namespace glanth {

inline constexpr std::string_view kDefaultStorePath = "/var/lib/glanth/state.mdb";

inline constexpr std::string_view kSchemaVersionKey = "meta/schema_version";
inline constexpr std::string_view kStartedAtKey = "meta/started_at";
inline constexpr std::string_view kHeartbeatKey = "meta/heartbeat";
inline constexpr std::string_view kSiteKey = "meta/site";
inline constexpr std::string_view kDnsListenKey = "meta/dns_listen";
inline constexpr std::string_view kMetricsListenKey = "meta/metrics_listen";
inline constexpr std::string_view kPeersKey = "meta/peers";

inline constexpr std::string_view kServicePrefix = "svc/";
inline constexpr std::string_view kHistoryPrefix = "hist/";

inline std::string service_key(std::string_view name) {
  return std::string(kServicePrefix).append(name);
}

inline std::string history_key(std::string_view name) {
  return std::string(kHistoryPrefix).append(name);
}

// The version that the daemon writes.
inline constexpr std::string_view kSchemaVersion = "2";

// The versions that can be read, as messages name them.
inline constexpr std::string_view kReadableSchemas = "1 and 2";

constexpr bool is_readable_schema(std::string_view version) {
  return version == "1" || version == kSchemaVersion;
}

}  // namespace glanth
