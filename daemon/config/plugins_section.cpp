/*
 * Turns the plugins table into the configurations of the plugins that may be started.
 * parse_plugins_section walks the entries, and parse_plugin gives a result only for an entry that
 * raised no problem. The others are left out of the list and leave just their reports behind, so
 * one bad entry does not cost the rest.
 */
#include "base/ascii.h"
#include "daemon/checker/builtin.h"
#include "daemon/checker/command.h"
#include "daemon/config/key_path.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

void check_name(const TableReader& section, const std::string& name) {
  constexpr size_t kMaxLength = 63;
  if (builtin_checkers().contains(name)) {
    section.report(name, "name is reserved for a built-in checker");
  } else if (!is_bare_key(name) || name != to_lower(name) || name.size() > kMaxLength) {
    section.report(name, "invalid plugin name: 1-63 characters of [a-z0-9_-]");
  }
}

// Nothing if anything is wrong with the entry, so that its command is never started.
std::optional<PluginConfig> parse_plugin(const TableReader& section, const std::string& name) {
  // Taken before the name is checked, so that a bad name alone also drops the entry, though its
  // command and env_pass are still parsed and reported on.
  const size_t earlier_problems = section.problem_count();
  check_name(section, name);
  const auto plugin = section.get_table(name);
  if (!plugin) return std::nullopt;
  plugin->walk_table_keys({"command", "env_pass"});

  auto env_pass = parse_env_pass(plugin->find("env_pass"));
  if (!env_pass) plugin->report("env_pass", env_pass.error());
  auto command = parse_command(plugin->find("command"));
  if (!command) plugin->report("command", command.error());
  if (section.problem_count() > earlier_problems) return std::nullopt;
  // Both values are set by now, since a failed parse was reported and raised the count.
  return PluginConfig{name, *std::move(command), *std::move(env_pass)};
}

}  // namespace

std::vector<PluginConfig> parse_plugins_section(const TableReader& root) {
  std::vector<PluginConfig> plugins;
  const auto section = root.get_table("plugins");
  if (!section) return plugins;
  for (const auto& [name, value] : section->table()) {
    if (auto plugin = parse_plugin(*section, name)) plugins.push_back(*std::move(plugin));
  }
  return plugins;
}

}  // namespace glanth
