#include "daemon/dns/rate_limiter.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/random.h"

namespace glanth {
namespace {

constexpr unsigned kV4PrefixLength = 24;
constexpr unsigned kV6PrefixLength = 56;

}  // namespace

RateLimiter::RateLimiter(Instant created) : created_(created), table_(0, NetworkHash{random_u64() | 1}) {
  table_.reserve(kMaxNetworks);
  arrivals_.reserve(kMaxNetworks);
}

size_t RateLimiter::networks() const {
  const std::scoped_lock lock(mutex_);
  return table_.size();
}

// Multiply-shift hashing: no choice of networks collides often without knowledge of the multiplier.
size_t RateLimiter::NetworkHash::operator()(const IpAddress& network) const {
  ByteReader bytes(network.bytes());
  return (network.is_v4() ? bytes.u24() : bytes.number(kV6PrefixLength / 8)) * odd_multiplier >> 32;
}

RateVerdict RateLimiter::rate_limit_check(const IpAddress& client, uint32_t rate, Instant now) {
  if (rate == 0 || client.unmapped().is_loopback()) return RateVerdict::Allow;

  const IpAddress network = client.client_network(kV4PrefixLength, kV6PrefixLength);
  const uint64_t excess = count_excess(network, rate, (now - created_) / 1s);
  if (excess == 0) return RateVerdict::Allow;
  if (excess % 2 == 1) {
    ++truncated_;
    return RateVerdict::Truncate;
  }
  ++dropped_;
  return RateVerdict::Drop;
}

uint64_t RateLimiter::count_excess(const IpAddress& network, uint32_t rate, int64_t second) {
  const std::scoped_lock lock(mutex_);
  // A thread that read the clock just before the second turned must not turn it back and reset a count.
  second = latest_second_ = std::max(latest_second_, second);

  const auto found = table_.find(network);
  Entry& entry = found == table_.end() ? admit(network) : found->second;
  entry = {second, entry.second == second ? saturating_add(entry.count, 1) : 1};
  return saturating_sub(entry.count, rate);
}

// Once the table is full, the entry of the network that came first is taken over, which allocates nothing.
RateLimiter::Entry& RateLimiter::admit(const IpAddress& network) {
  if (table_.size() < kMaxNetworks) {
    arrivals_.push_back(network);
    return table_.try_emplace(network).first->second;
  }
  auto node = table_.extract(std::exchange(arrivals_[oldest_], network));
  oldest_ = (oldest_ + 1) % arrivals_.size();
  node.key() = network;
  node.mapped() = {};
  return table_.insert(std::move(node)).position->second;
}

}  // namespace glanth
