// From the bytes of a DNS request to the bytes of its reply, for both transports.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "daemon/dns/rate_limiter.h"
#include "daemon/dns/reply.h"

namespace glanth {

// What the handlers of all threads share.
class DnsContext {
 public:
  DnsContext(const DnsConfig& config, uint32_t serial, std::shared_ptr<const StateTable> table);

  // Keeps the serial and the limiter's counts.
  void configure(const DnsConfig& config);

  DnsSettings settings() const;

  // Tells without a lock whether the settings have changed.
  uint64_t version() const { return version_; }

  const std::shared_ptr<const StateTable> view;
  const std::shared_ptr<RateLimiter> rate_limiter = std::make_shared<RateLimiter>();

 private:
  mutable std::mutex mutex_;
  DnsSettings settings_;
  std::atomic<uint64_t> version_ = 0;
};

// Belongs to one thread.
class DnsHandler {
 public:
  DnsHandler(const DnsContext& context, Transport transport);

  // The reply, if there is to be one. It lasts until the next call.
  std::optional<std::string_view> handle_dns_request(std::string_view bytes, const SocketAddress& client);

 private:
  void follow_settings();
  RateVerdict rate_verdict(const IpAddress& client) const;

  const DnsContext& context_;
  Transport transport_;
  uint64_t version_;  // Read before the settings, so that it is never newer than they are.
  DnsSettings settings_;
  ViewReader view_;
  dns::Encoder encoder_;
};

}  // namespace glanth
