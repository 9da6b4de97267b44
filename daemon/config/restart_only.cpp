/*
 * Compares a reloaded table with the running configuration and names the settings that differ but
 * need a restart. restart_only_problems asks one helper per setting. Most helpers parse their part
 * of the raw table again, into a problem list of their own that is thrown away, so they work even
 * if the validation as a whole failed.
 */
#include "daemon/config/restart_only.h"

#include "daemon/config/addresses.h"
#include "daemon/config/path_components.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

// A value that is refused counts as unchanged in all of these: the validation reports it.

bool store_changed(const StoreConfig& running, const Table& table) {
  ConfigProblems refused;
  const StoreConfig next = parse_store_section(TableReader(table, refused));
  // Only these fields are compared. An absent store table stands for the defaults, so removing it
  // counts as a change unless the defaults are what is running.
  const auto compared = [](const StoreConfig& store) {
    return std::tuple(path_components(store.path), store.map_size, store.file_mode, store.lock_file_mode,
                      store.sync);
  };
  return refused.empty() && compared(next) != compared(running);
}

template <typename Section>
bool listen_changed(const std::optional<Section>& running, const Table& table, std::string_view name) {
  // Removing a section that is running is a change, just as adding one that is not.
  if (!table.contains(name)) return running.has_value();
  ConfigProblems refused;
  const auto section = TableReader(table, refused).get_table(name);
  if (!section) return false;
  const std::vector<SocketAddress> next = parse_listen(*section, Section::kDefaultPort);
  return refused.empty() && (!running || running->listen != next);
}

bool peers_listen_changed(const std::optional<PeersConfig>& running, const Table& table) {
  const Value* section = find(table, "peers");
  if (!section) return running.has_value();
  // A missing or refused listen leaves next empty, and so counts as unchanged.
  const Value* listen = section->as<Table>() ? find(*section->as<Table>(), "listen") : nullptr;
  const auto next = listen ? parse_address(*listen) : std::nullopt;
  return next && (!running || running->listen != *next);
}

bool allow_changed(const Config& running, const Config& next) {
  // If metrics is on one side only, the listen comparison has reported it already.
  return running.metrics && next.metrics && running.metrics->allow != next.metrics->allow;
}

}  // namespace

ConfigProblems restart_only_problems(const Config& running, const Table& table, const Config* next) {
  ConfigProblems problems;
  const auto refuse = [&](const char* key, std::string_view setting) {
    problems.push_back({key, fmt::format("{} settings require restart", setting)});
  };
  if (store_changed(running.store, table)) refuse("store", "store");
  if (listen_changed(running.dns, table, "dns")) refuse("dns.listen", "dns listen");
  if (listen_changed(running.metrics, table, "metrics")) refuse("metrics.listen", "metrics listen");
  // The allow list and the log format are compared only in validated form, so they are skipped
  // while next is null.
  if (next && allow_changed(running, *next)) refuse("metrics.allow", "metrics allow");
  if (next && running.log.format != next->log.format) refuse("log.format", "log format");
  if (peers_listen_changed(running.peers, table)) refuse("peers.listen", "peers listen");
  return problems;
}

}  // namespace glanth
