// `glanth lookup`: the backend that an application or a DNS query would get, and why.
#pragma once

#include "daemon/commands/command_line.h"
#include "daemon/config/config.h"

namespace glanth {

// Gives the exit status.
int run_lookup(const StoreConfig& store, const LookupArgs& args);

}  // namespace glanth
