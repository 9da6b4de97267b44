// The validated configuration. Every member starts at its built-in default. A reload never changes a
// configuration: it builds another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/clock.h"
#include "base/value.h"
#include "daemon/log/log.h"
#include "format/keys.h"
#include "format/records.h"

namespace glanth {

class Checker;

struct StoreConfig {
  std::string path{kDefaultStorePath};
  uint64_t map_size = uint64_t{64} << 20;  // A multiple of 64 KiB.
  uint32_t file_mode = 0640;
  uint32_t lock_file_mode = 0660;
  bool sync = false;
};

struct LogConfig {
  LogLevel level = LogLevel::Info;
  LogFormat format = LogFormat::Text;
};

struct DnsConfig {
  static constexpr uint16_t kDefaultPort = 5300;

  std::vector<SocketAddress> listen;
  std::string zone = "svc.glanth";  // In lower case, without a final dot.
  uint32_t ttl = 1;                 // Seconds.
  uint32_t rate_limit = 100;        // UDP responses a second for one client network; 0 is no limit.
};

struct MetricsConfig {
  static constexpr uint16_t kDefaultPort = 5301;

  std::vector<SocketAddress> listen;
  std::optional<std::vector<IpNetwork>> allow;  // Without a list every client is answered.
};

enum class PeerCipher : uint8_t { ChaCha20Poly1305, Aes256Gcm };

// "chacha20-poly1305" or "aes-256-gcm".
std::string_view to_string(PeerCipher cipher);

struct PeersConfig {
  SocketAddress listen;
  std::vector<SocketAddress> members;  // As written, `listen` among them.
  std::string secret_file;
  std::optional<std::string> previous_secret_file;
  bool encrypt = true;
  bool accept_plaintext = false;
  PeerCipher cipher = PeerCipher::ChaCha20Poly1305;
};

struct PluginConfig {
  std::string name;
  std::vector<std::string> command;
  std::vector<std::string> env_pass;

  bool operator==(const PluginConfig&) const = default;
};

// What [defaults] may set for every service, and a service for itself.
struct ServiceSettings {
  Duration interval = 2s;
  Duration timeout = 1s;
  Duration slow_start = 0s;
  uint32_t rise = 2;
  uint32_t fall = 3;
  double jitter = 0.1;  // A fraction of the interval.
  OnAllDown on_all_down = OnAllDown::Open;
  Balance balance = Balance::RoundRobin;
  bool peers = true;

  bool operator==(const ServiceSettings&) const = default;
};

struct BackendConfig {
  std::string addr;  // The canonical text of `socket_addr`, which names the backend everywhere.
  SocketAddress socket_addr;
  std::optional<std::string> site;
  uint32_t weight = 1;
  bool backup = false;
  bool drain = false;

  bool operator==(const BackendConfig&) const = default;
};

struct ServiceConfig {
  std::string name;                     // In lower case, without a final dot.
  std::vector<BackendConfig> backends;  // As written; at least one is no backup.
  ServiceSettings settings;
  std::optional<uint32_t> dns_ttl;

  std::string check;
  Table check_options;
  std::string checker_identity;
  std::string check_digest;  // Equal wherever the identity, the options and the time-out are.
  std::shared_ptr<Checker> checker;
};

// True when results of the one say nothing about the other: the checker or its options differ.
bool check_definitions_differ(const ServiceConfig& left, const ServiceConfig& right);

struct Config {
  std::optional<std::string> site;
  StoreConfig store;
  LogConfig log;
  std::optional<DnsConfig> dns;
  std::optional<MetricsConfig> metrics;
  std::optional<PeersConfig> peers;
  std::vector<PluginConfig> plugins;    // In name order.
  std::vector<ServiceConfig> services;  // In name order.

  size_t backend_count() const;
};

}  // namespace glanth
