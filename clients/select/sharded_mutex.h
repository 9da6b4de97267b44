// A reader-writer lock whose readers share no cache line, so that lookups scale with the cores. A reader
// locks the shard of its thread, and a writer locks every shard.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace glanth {

// Two lines of 64 bytes, which processors fetch as a pair.
inline constexpr size_t kCacheLinePair = 128;

class ShardedMutex {
 public:
  static constexpr size_t kShards = 16;

  // Readers of one shard exclude each other, so a reader may change data that is kept for its shard.
  static size_t own_shard() {
    static std::atomic<size_t> threads_seen = 0;
    thread_local const size_t shard = threads_seen++ % kShards;
    return shard;
  }

  void lock_shared() { shards_[own_shard()].mutex.lock(); }
  void unlock_shared() { shards_[own_shard()].mutex.unlock(); }

  void lock() {
    for (Shard& shard : shards_) shard.mutex.lock();
  }

  void unlock() {
    for (Shard& shard : shards_) shard.mutex.unlock();
  }

 private:
  struct alignas(kCacheLinePair) Shard {
    std::mutex mutex;
  };

  std::array<Shard, kShards> shards_;
};

}  // namespace glanth
