// The document that `glanth status --json` prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/store/store_status.h"

namespace glanth {

// Indented, with the members of every object sorted by key.
std::string status_json(const StoreStatus& status, std::string_view store_path, uint64_t now_ms);

}  // namespace glanth
