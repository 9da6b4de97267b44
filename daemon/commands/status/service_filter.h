// The `--service` option of `status`.
#pragma once

#include <optional>
#include <string>

#include "daemon/store/store_status.h"

namespace glanth {

// Leaves only the named service and its history, or everything if no name is given.
Result<StoreStatus> find_status_service(StoreStatus status, const std::optional<std::string>& name);

}  // namespace glanth
