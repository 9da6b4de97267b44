// Where the events of the plugin host go. Each carries the plugin's name in the field `plugin`.
#pragma once

#include "daemon/log/log.h"

namespace glanth {

inline constexpr Logger kPluginLog("glanth_daemon::plugin::host");

}  // namespace glanth
