// Everything that the daemon has published, read by a command in one transaction. Every call blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/value.h"
#include "daemon/config/config.h"
#include "format/heartbeat.h"
#include "format/lmdb.h"
#include "format/records.h"

namespace glanth {

// A value under meta/ that cannot be understood counts as absent.
struct StoreStatus {
  uint64_t heartbeat = kStoppedHeartbeat;
  std::optional<uint64_t> started_at;
  std::optional<std::string> site;
  std::optional<std::vector<std::string>> dns_listen;
  std::optional<std::vector<std::string>> metrics_listen;
  std::optional<Table> peers;
  std::vector<ServiceRecord> services;                           // Sorted by name.
  std::map<std::string, ServiceHistory, std::less<>> histories;  // Of those services only.
};

class ReadOnlyStore {
 public:
  static Result<ReadOnlyStore> open(const StoreConfig& config);

  // Fails for a service record that does not decode, but passes over such a history.
  Result<StoreStatus> read_status() const;

  // False once the file has been removed, replaced or cut short.
  bool is_current() const;

 private:
  ReadOnlyStore(std::string path, FileIdentity file, LmdbEnvironment environment)
      : path_(std::move(path)), file_(file), environment_(std::move(environment)) {}

  std::string path_;
  FileIdentity file_;
  LmdbEnvironment environment_;
};

// Opens the store for this one reading.
Result<StoreStatus> read_store_status(const StoreConfig& config);

}  // namespace glanth
