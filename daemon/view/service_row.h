// One service as DNS answers and metrics see it. A row never changes: the writer publishes another when a
// choice among the backends could.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/view/srv_candidates.h"
#include "format/dns_choice.h"
#include "format/records.h"

namespace glanth {

struct BackendRow {
  std::string id;
  std::optional<IpAddress> ip;
  bool drain = false;
  std::optional<bool> in_pool;  // Only under `fastest`.
};

// What a service offers to queries while the view is current, or once it is not.
struct DnsChoices {
  DnsChoices(const ServiceRecord& service, Freshness freshness, const std::optional<std::string>& site)
      : a(service, DnsFamily::A, freshness, site),
        aaaa(service, DnsFamily::Aaaa, freshness, site),
        srv(service, freshness, site) {}

  bool operator==(const DnsChoices&) const = default;

  DnsCandidates a;
  DnsCandidates aaaa;
  SrvCandidates srv;
};

struct ServiceRow {
  ServiceRow(const ServiceRecord& service, std::optional<uint32_t> ttl, std::shared_ptr<RotationState> turns,
             const std::optional<std::string>& site);

  const DnsChoices& choices(Freshness freshness) const {
    return freshness == Freshness::Fresh || !when_stale ? when_fresh : *when_stale;
  }

  std::string name;
  std::vector<BackendRow> backends;  // In the order of the configuration.
  bool all_down;
  std::optional<uint32_t> dns_ttl;

  // Handed from row to row for as long as a service of this name is configured.
  std::shared_ptr<RotationState> rotation;

  DnsChoices when_fresh;
  // As a client chooses from a stale store. Null where that is the same choice, as it is while every backend
  // that is not drained is healthy and the service has no slow start: the copy would cost each backend some
  // 140 bytes.
  std::unique_ptr<const DnsChoices> when_stale;
};

}  // namespace glanth
