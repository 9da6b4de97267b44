// One configured plugin, across all its processes. Any thread may hold it.
#pragma once

#include "daemon/config/config.h"
#include "daemon/plugin/link.h"
#include "daemon/plugin/status.h"

namespace glanth {

struct PluginHost {
  const PluginConfig config;
  PluginLink link;
  PluginStatus status;
};

}  // namespace glanth
