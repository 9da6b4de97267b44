// A handle's way to the store: it opens the file when it is first needed, follows it when it is replaced,
// and remembers for a moment what it has read. Any thread may use it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "clients/select/client_store.h"
#include "clients/select/rotation_counters.h"
#include "clients/select/service_reading.h"
#include "clients/select/sharded_mutex.h"

namespace glanth {

class StoreReader {
 public:
  StoreReader(std::string path, RotationCounters& counters) : path_(std::move(path)), counters_(counters) {}

  // The service of that normalised name, as of the newest commit.
  ReadResult<ServiceReading> read(const std::string& name, uint64_t now_ms);

  // Whether the reader has moved on to a file that has replaced the one that it had open.
  bool reopen_if_replaced(uint64_t now_ms);

 private:
  // Each shard decodes for itself, so that threads share not even a reference count.
  struct alignas(kCacheLinePair) Cache {
    std::unordered_map<std::string, ServiceReading> readings;
  };

  struct FailureMemo {
    Instant expires;
    LookupError error;
  };

  ReadResult<std::optional<ServiceReading>> read_if_open(const std::string& name, uint64_t now_ms);
  ReadResult<> open_if_closed();
  bool claim_reopen_check(uint64_t now_ms);
  bool reopen();
  bool is_replaced(const ClientStore& store) const;
  void hold(std::shared_ptr<ClientStore> store);

  const std::string path_;
  RotationCounters& counters_;
  std::atomic<uint64_t> last_reopen_check_ms_ = 0;
  std::atomic<bool> reopening_ = false;

  ShardedMutex mutex_;  // Over all that follows.
  std::shared_ptr<ClientStore> store_;
  std::optional<FailureMemo> failure_memo_;
  std::array<Cache, ShardedMutex::kShards> caches_;
};

}  // namespace glanth
