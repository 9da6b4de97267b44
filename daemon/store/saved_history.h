// The history of state changes that an earlier run of the daemon left in the store. It is read at start, on
// the control loop, and every read runs on the blocking pool.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/store/state_store.h"
#include "format/records.h"
#include "runtime/task.h"

namespace glanth {

// By service name.
using Histories = std::map<std::string, ServiceHistory, std::less<>>;

// What ends the wait for a history that cannot be read yet, such as SIGTERM.
using StopRequest = std::function<Task<>()>;

// Warns of what it cannot use. Such a key is given as an empty history, which the writer's first commit
// deletes. A store that cannot be read is read again for a while, since the writer's first commits would
// write over a history that it started without; then it fails. Gives nothing when a stop request ends that
// wait, which it does at once, also during a read: the read runs on, owning the store, until it returns.
Task<std::optional<Result<Histories>>> read_saved_history(std::shared_ptr<const StateStore> store,
                                                          StopRequest stop_request);

}  // namespace glanth
