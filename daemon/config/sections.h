// The readers of a configuration's sections. Each takes the top-level table, and gives the default or nothing
// for whatever is absent or refused.
#pragma once

#include <optional>
#include <vector>

#include "daemon/checker/checker.h"
#include "daemon/config/config.h"
#include "daemon/config/table_reader.h"

namespace glanth {

std::vector<PluginConfig> parse_plugins_section(const TableReader& root);
StoreConfig parse_store_section(const TableReader& root);
LogConfig parse_log_section(const TableReader& root);
std::optional<DnsConfig> parse_dns_section(const TableReader& root);
std::optional<MetricsConfig> parse_metrics_section(const TableReader& root);
std::optional<PeersConfig> parse_peers_section(const TableReader& root);
ServiceSettings parse_defaults_section(const TableReader& root);
std::vector<ServiceConfig> parse_services_section(const TableReader& root, const ServiceSettings& defaults,
                                                  const std::optional<DnsConfig>& dns, const KindMap& kinds);

// Begin the looks at the files that the sections' readers wait for, with no wait.
HeldLooks start_peers_looks(const TableReader& root);
HeldLooks start_service_looks(const TableReader& root, const KindMap& kinds);

}  // namespace glanth
