// What `glanth lookup` finds out about a service, as a client library or as the DNS server would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/commands/lookup/explanation.h"
#include "daemon/config/config.h"
#include "format/dns_choice.h"
#include "glanth/lookup_result.h"

namespace glanth {

struct StoreAge {
  int64_t heartbeat_age_ms = 0;
  uint64_t max_staleness_ms = 0;
  bool stale = false;
};

struct LookupReport {
  struct Grounds {
    SelectionExplanation selection;
    StoreAge store;
  };

  std::string service;              // As it was typed.
  std::string store_path;           // Valid UTF-8.
  std::optional<DnsFamily> family;  // Of the query, where the DNS server's answer is meant.

  // An answer names no backend when that depends on a counter in the daemon's memory.
  Result<std::optional<std::string>, LookupError> outcome;

  std::optional<Grounds> grounds;  // None if the service could not be read.
};

LookupReport lookup_as_client(const StoreConfig& store, const std::string& service, std::string_view key);
LookupReport lookup_as_dns_server(const StoreConfig& store, const std::string& service, DnsFamily family);

}  // namespace glanth
