// Whose turn it is in each service that a handle has looked up. Any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/random.h"
#include "clients/select/sharded_mutex.h"

namespace glanth {

class alignas(kCacheLinePair) RotationCounter {
 public:
  uint64_t next_turn() { return turn_.fetch_add(1, std::memory_order_relaxed); }

 private:
  // From a random start, or every short-lived process would pick the first backend.
  std::atomic<uint64_t> turn_ = random_u64();
};

class RotationCounters {
 public:
  // The counter lasts as long as this table.
  RotationCounter& of(const std::string& service) {
    const std::scoped_lock lock(mutex_);
    return counters_[service];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RotationCounter> counters_;
};

}  // namespace glanth
