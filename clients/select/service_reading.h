// What one commit of the store says about one service, checked, decoded and made ready for choosing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clients/select/client_store.h"
#include "clients/select/rotation_counters.h"
#include "format/selection.h"

namespace glanth {

struct DecodedService {
  std::string stored_text;
  std::optional<std::string> local_site;
  ServiceRecord record;
  Candidates when_fresh;
  Candidates when_stale;
  RotationCounter* counter;
};

struct ServiceReading {
  uint64_t commit = 0;
  uint64_t read_at_ms = 0;
  uint64_t heartbeat_ms = 0;
  std::shared_ptr<const DecodedService> service;
};

// Keeps the service of the `previous` reading, which may be null, if its stored bytes are still the same.
ReadResult<ServiceReading> interpret_keys(ServiceKeys keys, const std::string& path, const std::string& name,
                                          const ServiceReading* previous, RotationCounters& counters);

Candidates client_candidates(const ServiceRecord& record, Freshness freshness,
                             const std::optional<std::string>& local_site);

}  // namespace glanth
