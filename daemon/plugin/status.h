// How each plugin is doing, for the metrics. A plugin's host writes its status; any thread may read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace glanth {

struct PluginStatus {
  std::atomic<uint64_t> restarts = 0;
  std::atomic<bool> up = false;
};

// By the plugin's name.
using PluginStatuses = std::map<std::string, std::shared_ptr<const PluginStatus>>;

}  // namespace glanth
