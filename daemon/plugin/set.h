// The running plugins of one configuration. It belongs to the control loop. Two sets share the plugins that
// their configurations have in common, and one that no set holds any longer is killed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/checker/checker.h"
#include "daemon/config/config.h"
#include "daemon/config/problem.h"
#include "daemon/plugin/status.h"

namespace glanth {

class PluginSupervisor;

class PluginSet {
 public:
  // Fills an empty set: takes over the plugins of `current` that are unchanged, and starts all others at
  // once. Gives a problem for each that did not start.
  Task<ConfigProblems> build(std::vector<PluginConfig> plugins, const PluginSet& current);

  // One kind for each plugin, which sends the validations of the services that `root` gives it at once.
  // `running` is the configuration in force, if there is one.
  KindMap kinds(const Config* running, const Table& root) const;

  PluginStatuses statuses() const;

  // Stops, all at once, the plugins that the other set does not hold, and leaves this one empty.
  Task<> stop_except(const PluginSet& other);

  Task<> stop();

 private:
  std::map<std::string, std::shared_ptr<PluginSupervisor>> plugins_;
};

}  // namespace glanth
