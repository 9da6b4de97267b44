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
// commit deletes.
Histories read_saved_history(const StateStore& store);

}  // namespace glanth
