// Warnings about a configuration that is valid, but exposes data or secrets or will not do what it seems to.
#pragma once

#include <string>
#include <vector>

#include "daemon/checker/command.h"
#include "daemon/config/config.h"

namespace glanth {

using Warnings = std::vector<std::string>;

Warnings dns_listen_warnings(const DnsConfig& dns);
Warnings metrics_listen_warnings(const Config& config);

// Services that DNS cannot answer for, then those for which an address alone is not enough.
Warnings zone_warnings(const Config& config);

// Passwords that cross the network unprotected, then secret files that are open to other users, then programs
// that others could change. It examines those files, so it blocks: the load makes these warnings in its job.
ConfigWarnings config_warnings(const Config& config);

// Begins, with no wait, the looks at files that `config_warnings` waits for, as the table of a configuration
// names them, so that a load begins them beside its validation's, before it waits for any. While they are
// held, `config_warnings` takes what they found.
HeldLooks start_warning_looks(const Table& root);

Warnings store_mode_warnings(const StoreConfig& store);

}  // namespace glanth
