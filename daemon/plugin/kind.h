// A plugin as a kind of checker, for one load of the configuration: the plugin itself validates the options.
#pragma once

#include <atomic>
#include <vector>

#include "daemon/checker/checker.h"
#include "daemon/plugin/host.h"
#include "daemon/plugin/validations.h"

namespace glanth {

class PluginKind final : public CheckerKind {
 public:
  // `running` is the configuration that the load is to replace, if there is one. The validations of the
  // services that `root` gives the plugin are sent at once, on the plugin's `loop`.
  PluginKind(std::shared_ptr<PluginHost> host, const LoopHandle& loop, const Config* running,
             const Table& root);

  std::string identity() const override { return identity_; }
  Result<SharedChecker, OptionErrors> from_options(const Table& options) const override;

 private:
  OptionErrors validate(const Table& options) const;
  std::optional<PluginLink::Answer> ask(const Table& options) const;

  std::shared_ptr<PluginHost> host_;
  std::string identity_;

  // Each taken by the validation of its service.
  mutable PluginValidations sent_;

  // The options of its running services, so that a plugin that is down does not hold up a reload.
  std::vector<Table> accepted_;

  // A silent plugin costs one wait for a load, not one for each service.
  mutable std::atomic<bool> timed_out_ = false;
};

}  // namespace glanth
