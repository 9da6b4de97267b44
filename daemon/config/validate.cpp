/*
 * Runs the section parsers over a loaded configuration and returns either the settings or the full
 * list of problems. The parsers share one list through the root reader and go on after a problem,
 * so the decision falls only at the end. The functions that parse ahead of validation use a
 * throwaway list, because validation reads the same tables again and reports then.
 */
#include "daemon/config/validate.h"

#include <algorithm>
#include <iterator>

#include "daemon/config/sections.h"

namespace glanth {

HeldLooks start_config_looks(const LoadedConfig& loaded, const KindMap& kinds) {
  ConfigProblems left_to_validation;
  const TableReader root(loaded.table, left_to_validation);
  HeldLooks looks = start_peers_looks(root);
  std::ranges::move(start_service_looks(root, kinds), std::back_inserter(looks));
  return looks;
}

Result<Config, ConfigProblems> validate_config(const LoadedConfig& loaded, const KindMap& kinds) {
  // Held until the function returns, so that the parsers below find the looks already begun.
  const HeldLooks looks = start_config_looks(loaded, kinds);
  ConfigProblems problems;
  const TableReader root(loaded.table, problems);
  root.walk_table_keys(
      {"site", "include_dir", "store", "log", "dns", "metrics", "peers", "defaults", "plugins", "services"});

  Config config;
  config.site = root.get_site_label();
  config.plugins = parse_plugins_section(root);
  config.store = parse_store_section(root);
  config.log = parse_log_section(root);
  config.dns = parse_dns_section(root);
  config.metrics = parse_metrics_section(root);
  config.peers = parse_peers_section(root);
  // A site that is present but invalid gets only its own message, because this tests presence.
  if (root.has("peers")) root.require("site", "site is required when [peers] is set");
  // Services build on the defaults and on the DNS settings, so config.dns must be filled by now.
  config.services = parse_services_section(root, parse_defaults_section(root), config.dns, kinds);

  if (problems.empty()) return config;
  add_origins(problems, loaded.origins);
  return std::unexpected(std::move(problems));
}

std::vector<PluginConfig> usable_plugins(const LoadedConfig& loaded) {
  ConfigProblems left_to_validation;
  return parse_plugins_section(TableReader(loaded.table, left_to_validation));
}

Result<StoreConfig, ConfigProblems> read_store_settings(const std::string& path) {
  return parse_store_settings(read_config_text(path), path);
}

Result<StoreConfig, ConfigProblems> parse_store_settings(const Result<std::string>& text,
                                                         const std::string& path) {
  // With no text or no table there is no key to blame, so the one problem carries only a message.
  if (!text) return std::unexpected(ConfigProblems{{.message = text.error()}});
  const auto table = parse_config_text(*text, path);
  if (!table) return std::unexpected(ConfigProblems{{.message = table.error()}});
  ConfigProblems problems;
  // Only [store] is parsed, so mistakes in other tables do not keep the store from being read.
  StoreConfig store = parse_store_section(TableReader(*table, problems));
  if (problems.empty()) return store;
  return std::unexpected(std::move(problems));
}

}  // namespace glanth
