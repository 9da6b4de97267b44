// One service as DNS answers see it. A row never changes: the writer publishes another when a choice could.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/view/srv_candidates.h"
#include "format/dns_choice.h"
#include "format/records.h"

namespace glanth {

struct ServiceRow {
  ServiceRow(ServiceRecord service, std::optional<uint32_t> ttl, std::shared_ptr<RotationState> turns,
             const std::optional<std::string>& site);

  // A drained backend has the state that its checks give. What no choice depends on may be out of date:
  // `checked_at`, `latency_us` and the words of a `reason`.
  ServiceRecord record;
  std::optional<uint32_t> dns_ttl;

  // Handed from row to row for as long as a service of this name is configured.
  std::shared_ptr<RotationState> rotation;

  DnsCandidates a;
  DnsCandidates aaaa;
  SrvCandidates srv;
};

}  // namespace glanth
