// The history of state changes that an earlier run of the daemon left in the store.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "daemon/store/state_store.h"
#include "format/records.h"

namespace glanth {

// By service name.
using Histories = std::map<std::string, ServiceHistory, std::less<>>;

// Blocks, and warns of what it cannot use. Such a key is given as an empty history, which the writer's first
// commit deletes. A store that cannot be read is read again for a while, since the writer's first commits
// would write over a history that it started without; then it fails.
Result<Histories> read_saved_history(const StateStore& store);

}  // namespace glanth
