// The trace that an accepted reload leaves in the log.
#pragma once

#include <span>

#include "daemon/config/changes.h"

namespace glanth {

// One event for each of the first 50 changes, and one that counts the rest.
void log_audit_events(std::span<const ConfigChange> changes);

}  // namespace glanth
