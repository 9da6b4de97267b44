// The checker of a service whose checks a plugin runs.
#pragma once

#include "daemon/checker/checker.h"
#include "daemon/plugin/host.h"

namespace glanth {

inline constexpr std::string_view kInvalidPluginResponse = "invalid plugin response";

class PluginChecker final : public Checker {
 public:
  PluginChecker(std::shared_ptr<PluginHost> host, Table options)
      : host_(std::move(host)), options_(std::move(options)) {}

  Task<CheckOutcome> check_once(CheckRequest request) override;

  // A plugin reports a silent backend itself, so its own silence says nothing about the backend.
  CheckOutcome timeout_outcome() const override { return fail_error("plugin did not answer within timeout"); }

 private:
  std::shared_ptr<PluginHost> host_;
  Table options_;
};

}  // namespace glanth
