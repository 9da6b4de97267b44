// `glanth status`: the health that the daemon publishes, once or as a live view.
#pragma once

#include "daemon/commands/command_line.h"
#include "daemon/config/config.h"

namespace glanth {

// Gives the exit status.
int run_status(const StoreConfig& store, const StatusArgs& args);

}  // namespace glanth
