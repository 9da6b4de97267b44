// What the zone says to a request, from the live view of the services.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/config/config.h"
#include "daemon/view/state_table.h"
#include "dns/decoder.h"

namespace glanth {

struct DnsSettings {
  DnsSettings(const DnsConfig& config, uint32_t serial);

  dns::Name zone;
  uint32_t ttl;
  uint32_t rate_limit;
  dns::SoaData soa;
};

namespace answer {

// The only answer that is not authoritative.
struct Failure {
  dns::Rcode rcode;
};

// The name has no records of the type, or does not exist. The SOA says how long to believe that (RFC 2308).
struct Denial {
  dns::Rcode rcode;
};

struct Soa {};

struct Address {
  uint32_t ttl;
  IpAddress address;
};

struct Srv {
  uint32_t ttl;
  std::string_view service;        // Lasts until the view is next read.
  std::vector<SrvMember> members;  // Each has a `fqdn`.
};

}  // namespace answer

using ZoneAnswer = std::variant<answer::Failure, answer::Denial, answer::Soa, answer::Address, answer::Srv>;

// The host name of one of a service's addresses, unless it would be too long.
std::optional<dns::Name> fqdn(const IpAddress& address, std::string_view service);

ZoneAnswer resolve_query(const dns::Message& request, ViewReader& view, const DnsSettings& settings,
                         uint64_t now_ms);

}  // namespace glanth
