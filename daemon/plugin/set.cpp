/*
 * Builds the plugins of a new configuration beside those of the one in force, so that an unchanged
 * plugin passes from set to set without a restart. Supervisors are held by shared pointers, and
 * whether two sets share a plugin is told by whether they hold the same pointer. Starts and stops
 * run side by side, so each takes as long as its slowest plugin.
 */
#include "daemon/plugin/set.h"

#include "daemon/config/key_path.h"
#include "daemon/plugin/kind.h"
#include "daemon/plugin/supervisor.h"
#include "runtime/job.h"

namespace glanth {
namespace {

using Started = Result<std::shared_ptr<PluginSupervisor>>;

Task<> start_into(Started& started, PluginConfig plugin) {
  started = co_await PluginSupervisor::start(std::move(plugin));
}

}  // namespace

Task<ConfigProblems> PluginSet::build(std::vector<PluginConfig> plugins, const PluginSet& current) {
  std::map<std::string, Started> results;
  JobSet starts;
  for (const PluginConfig& plugin : plugins) {
    const auto running = current.plugins_.find(plugin.name);
    if (running != current.plugins_.end() && running->second->host()->config == plugin) {
      plugins_.insert(*running);
    } else {
      // The slot holds a failure until its task overwrites it. A map's elements stay in place as
      // it grows, so the reference remains good while later plugins are added.
      Started& result = results[plugin.name] = fail("plugin {} did not start", plugin.name);
      starts.spawn(start_into(result, plugin));
    }
  }
  // The tasks write into `results`, which must not be read or go out of scope before they are
  // done.
  co_await starts.wait_until_empty();

  ConfigProblems problems;
  for (const auto& [name, started] : results) {
    if (started) {
      plugins_.emplace(name, *started);
    } else {
      problems.push_back({key_path(key_path("plugins", name), "command"), started.error()});
    }
  }
  co_return problems;
}

KindMap PluginSet::kinds(const Config* running, const Table& root) const {
  KindMap kinds;
  for (const auto& [name, plugin] : plugins_) {
    kinds[name] = std::make_shared<PluginKind>(plugin->host(), plugin->loop(), running, root);
  }
  return kinds;
}

PluginStatuses PluginSet::statuses() const {
  PluginStatuses statuses;
  // The pointer leads to the status but shares ownership of the host, which thus lives as long as
  // someone reads it.
  for (const auto& [name, plugin] : plugins_) statuses[name] = {plugin->host(), &plugin->host()->status};
  return statuses;
}

Task<> PluginSet::stop_except(const PluginSet& other) {
  std::erase_if(plugins_, [&other](const auto& entry) {
    const auto namesake = other.plugins_.find(entry.first);
    // A plugin whose configuration has changed has the same name in both sets but another
    // supervisor, and is stopped.
    return namesake != other.plugins_.end() && namesake->second == entry.second;
  });
  co_await stop();
}

Task<> PluginSet::stop() {
  for (const auto& [name, plugin] : plugins_) plugin->request_stop();
  for (const auto& [name, plugin] : plugins_) co_await plugin->wait_until_stopped();
  plugins_.clear();
}

}  // namespace glanth
