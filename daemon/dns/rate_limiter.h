// Limits the UDP responses to each client network, so that forged requests cannot aim a flood at a victim.
// Any thread may use it.
//
// It counts a bounded number of networks, and makes room by forgetting the one that came first. A forgotten
// network starts again from nothing, so a client under its own limit is never limited for what others send;
// and a flood at one victim loses its count only after that many other networks, which cost the forger more
// requests than the victim gains replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/address.h"
#include "base/clock.h"

namespace glanth {

// Over the limit every other request gets an empty truncated reply, which sends a real client to TCP.
enum class RateVerdict : uint8_t { Allow, Truncate, Drop };

class RateLimiter {
 public:
  static constexpr size_t kMaxNetworks = 16384;

  explicit RateLimiter(Instant created = monotonic_now());

  // `rate` is the responses for one network in each whole second since the creation; 0 is no limit.
  RateVerdict rate_limit_check(const IpAddress& client, uint32_t rate, Instant now);

  size_t networks() const;
  uint64_t truncated() const { return truncated_; }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Entry {
    int64_t second = 0;
    uint32_t count = 0;
  };

  // Keyed, because the sender of a datagram chooses its source address.
  struct NetworkHash {
    size_t operator()(const IpAddress& network) const;

    uint64_t odd_multiplier;
  };

  uint64_t count_excess(const IpAddress& network, uint32_t rate, int64_t second);
  Entry& admit(const IpAddress& network);

  const Instant created_;
  std::atomic<uint64_t> truncated_ = 0;
  std::atomic<uint64_t> dropped_ = 0;

  mutable std::mutex mutex_;
  std::unordered_map<IpAddress, Entry, NetworkHash> table_;
  std::vector<IpAddress> arrivals_;  // The networks of the table, in turn from `oldest_` on.
  size_t oldest_ = 0;
  int64_t latest_second_ = 0;
};

}  // namespace glanth
